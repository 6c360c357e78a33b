// The whole host interface of a WAVE importer module.
#pragma once

#include "wave_import/abi.h"
#include "wave_import/entry.h"
#include "wave_import/records.h"
#include "wave_import/results.h"
#include "wave_import/selectors.h"
#include "wave_import/suites.h"
