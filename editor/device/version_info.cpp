#include "device/version_info.h"
