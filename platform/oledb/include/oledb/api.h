// Every OLE DB declaration: types, properties, result codes, interfaces.
#pragma once

#include "oledb/interfaces.h"
#include "oledb/properties.h"
#include "oledb/results.h"
#include "oledb/types.h"
