/*
 * Judges whether a service is there from environment variables alone, without connecting to it;
 * OMBRIX_REQUIRE turns a reason given here into a skipped test.
 */
#include "tests/support/test_services.h"

#include <cstdlib>

namespace TestServices {

namespace {

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    // A variable set to nothing counts as missing.
    return value && *value;
}

} // namespace

std::string missingX11()
{
    return isSet("DISPLAY") ? std::string() : "no X server: DISPLAY is not set";
}

std::string missingPulseAudio()
{
    return isSet("OMBRIX_TEST_PULSE") ? std::string() : "no PulseAudio test server";
}

std::string missingSessionBus()
{
    return isSet("DBUS_SESSION_BUS_ADDRESS") ? std::string() : "no D-Bus session bus: DBUS_SESSION_BUS_ADDRESS is not set";
}

} // namespace TestServices
