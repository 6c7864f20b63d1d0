// The service's access rules, in SDDL: set by -i on the service it creates,
// and by the installer packages' helper on the service an upgrade keeps, so
// that both hand the SCM the same descriptor.
#pragma once

// SYSTEM and Administrators keep full control; interactive, service and
// authenticated users may only look (configuration, status, interrogation,
// dependents, these rules), so that none of them can stop, restart or
// control the monitor.
const char kAccessRules[] =
    "D:"
    "(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;SY)"
    "(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
    "(A;;CCLCSWLORC;;;IU)"
    "(A;;CCLCSWLORC;;;SU)"
    "(A;;CCLCSWLORC;;;AU)";
