#include "platform/entry.h"
#include "platform/system.h"
#include "platform/window.h"
#include "updater/run/driver.h"
#include "updater/ui/messages.h"

namespace {

// Exit statuses at a shell.
constexpr int kExitInstalled = 0; // installed everything, or everything was up to date
constexpr int kExitUnsuccessful = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 3; // by the player, or by SIGTERM or SIGHUP

constexpr char kUsage[] =
    "usage: updater\n"
    "Brings the Varnholt game in the current folder up to date from its update server (or\n"
    "installs the package game.bin when it lies in the current folder), then exits.\n"
    "It takes no arguments; run it in the game folder.\n"
    "Exit status: 0 installed or up to date, 1 unsuccessful, 2 a command line it does not take,\n"
    "3 cancelled.\n";

int ExitStatus(RunEnd end) {
    switch (end) {
    case RunEnd::Complete:
        return kExitInstalled;
    case RunEnd::Cancelled:
        return kExitCancelled;
    default:
        return kExitUnsuccessful;
    }
}

} // namespace

int AppMain(int argc, char**) {
    if (!plat::kShellConventions) return WinMain(plat::ModuleInstance(), nullptr, "", 1);
    // Any argument, "--help" included, is answered with the usage before anything is touched.
    if (argc > 1) {
        plat::StdWrite(plat::StdStream::Err, kUsage);
        return kExitUsage;
    }
    WinMain(plat::ModuleInstance(), nullptr, "", 1);
    return ExitStatus(RunEndShown());
}
