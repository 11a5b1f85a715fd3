// The platform layer: the only code that includes operating-system headers.
#pragma once

#include "platform/files.h"
#include "platform/net.h"
#include "platform/seam.h"
#include "platform/system.h"
#include "platform/window.h"
