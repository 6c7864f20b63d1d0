// The service's start order and its stop at a shutdown, as the packages set
// them (service_settings.cpp): DEPENDSON, DELAYEDSTART and STOPATSHUTDOWN,
// checked before anything is installed and set on the service after
// ZelService -i, or on the service that an upgrade keeps when given. The
// service calls go through a seam of their own, since Wine keeps no delayed
// start (it refuses SERVICE_CONFIG_DELAYED_AUTO_START_INFO with 87).
#pragma once
#include <windows.h>
#include <stddef.h>

struct SettingsCalls {
    decltype(&::OpenServiceA) OpenServiceA;
    decltype(&::ChangeServiceConfigA) ChangeServiceConfigA;
    decltype(&::ChangeServiceConfig2A) ChangeServiceConfig2A;
};
extern SettingsCalls SettingsWin;
extern const SettingsCalls RealSettingsCalls;

// The most seconds that STOPATSHUTDOWN takes, and what a new service gets
// when it is not given.
const DWORD MOST_STOP_AT_SHUTDOWN_S = 3600;
const DWORD DEFAULT_STOP_AT_SHUTDOWN_S = 30;

// DEPENDSON as the SCM takes it: the names separated by ';', blanks around
// each dropped, as a list of texts ending in an empty one. False, with why in
// reason, when a name is empty, longer than 256 characters or holds a slash
// or a backslash, or the list does not fit. self (the service being
// installed) may not be named.
bool DependencyList(const char* names, const char* self, char* list, size_t size, char* reason,
                    size_t reasonSize);
