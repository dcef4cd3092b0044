// The whole Windows subset.
#pragma once

#include "base.h"
#include "codepage.h"
#include "eventlog.h"
#include "langid.h"
#include "mbstring.h"
#include "module.h"
#include "profile.h"
#include "registry.h"
#include "service.h"
#include "resource.h"
#include "sync.h"
#include "system.h"
#include "window.h"
#include "commctrl.h"
