// Every text zellib prints, in one place. Labels end with "...\n"; the
// message of a report follows on its own line.
#pragma once

// Context natives
const char kLabelCreateBegin[] = "Zel: Create context -> Begin context...\n";
const char kLabelAttachCtxGetCurrent[] = "Zel: Attach to context -> Get current context...\n";
const char kLabelAttachCtxAttach[] = "Zel: Attach to context -> Attach to context...\n";
const char kLabelDetachCtxGetCurrent[] = "Zel: Detach from context -> Get current context...\n";
const char kLabelDetachCtxDetach[] = "Zel: Detach from context -> Detach from context...\n";
const char kLabelDeleteGetCurrent[] = "Zel: Delete context -> Get current context...\n";
const char kLabelDeleteDetach[] = "Zel: Delete context -> Detach from context...\n";
const char kLabelDeleteEnd[] = "Zel: Delete context -> End context...\n";

// Instance attach
const char kLabelAttach[] = "Zel: Attach to the instance -> attach...\n";
const char kLabelAttachParameters[] = "Zel: Attach to the instance -> Parameters check...\n";

// Snapshots
const char kLabelSnapshotSize[] = "Zel: Get snapshot size -> Get snapshot size...\n";
const char kLabelSnapshotSizeParameters[] = "Zel: Get snapshot size -> Parameters check...\n";
const char kLabelSnapshotSizeAllocate[] = "Zel: Get snapshot size -> Allocate request...\n";
const char kLabelSnapshot[] = "Zel: Get snapshot -> Get snapshot...\n";
const char kLabelSnapshotParameters[] = "Zel: Get snapshot -> Parameters check...\n";
const char kLabelSnapshotAllocate[] = "Zel: Get snapshot -> Allocate request...\n";

// Monitor switches
const char kLabelSwitches[] = "Zel: Set monitor switches -> Set switches...\n";
const char kLabelSwitchesParameters[] = "Zel: Set monitor switches -> Parameters check...\n";

// Messages of the refusals that come before any client-library call.
const char kMessageNullArgument[] = "NULL value detected. No action. ";
const char kMessageTooLong[] = "Argument too long. No action. ";
const char kMessageNoMemory[] = "Out of memory. No action. ";
const char kMessageTooManySwitches[] = "More than 6 switch states. No action. ";
