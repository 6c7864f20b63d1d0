// Every text zellib prints, in one place. Labels end with "...\n"; the
// message of a report follows on its own line.
#pragma once

// Context natives
const char kLabelCreateBegin[] = "Zel: Create context -> Begin context...\n";
// The part before the arrow names the operation and the part after it the step. Detach and delete
// get the current context too, so only the first part tells their reports from this one.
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
// setSwitchNative reports under this label when the state array is null or holds too many entries,
// before qorMonitorSwitches is called. A negative sqlcode from that call goes under kLabelSwitches
// instead.
const char kLabelSwitchesParameters[] = "Zel: Set monitor switches -> Parameters check...\n";

// Messages of the refusals that come before any client-library call.
const char kMessageNullArgument[] = "NULL value detected. No action. ";
const char kMessageTooLong[] = "Argument too long. No action. ";
const char kMessageNoMemory[] = "Out of memory. No action. ";
const char kMessageTooManySwitches[] = "More than 6 switch states. No action. ";
// The JVM gave no copy of an argument and left no exception to throw.
const char kMessageNotCopied[] = "The JVM could not copy an argument. No action. ";

// ---- Catalog and uncatalog, directory listings ----
const char kLabelCatalogParameters[] = "Zel: Catalog DB -> Parameters check...\n";
const char kLabelCatalogDatabase[] = "Zel: Catalog DB -> Catalog database...\n";
const char kLabelCatalogNode[] = "Zel: Catalog DB -> Catalog node...\n";
const char kLabelCatalogDcs[] = "Zel: Catalog DB -> Catalog DCS DB...\n";
const char kLabelUncatalogParameters[] = "Zel: Uncatalog DB -> Parameters check...\n";
const char kLabelUncatalogDcs[] = "Zel: Uncatalog DB -> Uncatalog DCS DB...\n";
const char kLabelUncatalogDatabase[] = "Zel: Uncatalog DB -> Uncatalog database...\n";
const char kLabelUncatalogNode[] = "Zel: Uncatalog DB -> Uncatalog node...\n";
const char kLabelNodeListParameters[] = "Zel: Get node list -> Parameters check...\n";
const char kLabelNodeListOpen[] = "Zel: Get node list -> Open node directory...\n";
const char kLabelNodeListNext[] = "Zel: Get node list -> Get next node...\n";
const char kLabelNodeListClose[] = "Zel: Get node list -> Close node directory...\n";
const char kLabelDatabaseListParameters[] = "Zel: Get database list -> Parameters check...\n";
const char kLabelDatabaseListOpen[] = "Zel: Get database list -> Open database directory...\n";

// Refusals of the catalog and listing natives, in the shape of the catalog
// parameter check: the label, a message line, then an empty line.
const char kMessageNullValue[] = "NULL value detected. No action. \n";
const char kMessageArgumentTooLong[] = "Argument longer than 1023 bytes. No action. \n";
const char kMessageArgumentNotCopied[] = "The JVM could not copy an argument. No action. \n";
const char kMessageNodeNameTooLong[] = "Node name longer than 8 bytes. No action. \n";
const char kMessageDcsLocalNameTooLong[] =
    "DCS local database name longer than 8 characters. No action. \n";
// The two DCS limits differ: a name of 12 characters is within this one but over the 8 allowed for
// the local name.
const char kMessageDcsTargetNameTooLong[] =
    "DCS target database name longer than 18 characters. No action. \n";

// Listing markers and names.
const char kNoNodes[] = "No nodes";
const char kNoDirectories[] = "No directories";
// Entries are told apart by position alone, TCPIP being index 3, so an insertion or a new order
// shifts the names. The second const gives the array internal linkage in C++; without it, two
// sources including this header would define the same symbol and fail to link.
const char* const kProtocolNames[] = {"APPC", "NetBios", "APPN", "TCPIP", "CPIC", "IPXSPX"};
const char kProtocolOther[] = "LOCAL";
const char* const kAuthenticationNames[] = {"SERVER", "CLIENT", "DCS"};
// Kept out of kAuthenticationNames, so a count taken from that array's size stays 3, with DCS at
// the last index, 2.
const char kAuthenticationOther[] = "NONE";
