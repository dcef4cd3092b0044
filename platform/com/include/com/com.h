// The whole COM layer.
#pragma once

#include "com/base.h"
#include "com/errors.h"
#include "com/moniker.h"
#include "com/object.h"
#include "com/variant.h"
