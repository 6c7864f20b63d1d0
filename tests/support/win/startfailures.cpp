// In the GoogleTest programs, a program that could not be started fails the
// running test and says why: a failed start must not pass for the program's
// own exit code -1, nor a failure go without its cause.
#include "wintest.h"

#include <gtest/gtest.h>

namespace {

void FailTheTest(const std::string& why) { ADD_FAILURE() << why; }

struct Install {
    Install() { wintest::OnStartFailure = FailTheTest; }
} install;

}  // namespace
