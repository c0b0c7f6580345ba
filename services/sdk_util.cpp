#include "services/sdk_util.h"
