#include "platform/entry.h"
#include "platform/window.h"
#include "updater/run/driver.h"

int AppMain(int, char**) {
    return WinMain(plat::ModuleInstance(), nullptr, "", 1);
}
