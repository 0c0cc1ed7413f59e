#include "device_info.h"
