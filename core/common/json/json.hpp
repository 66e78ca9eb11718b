#pragma once

// The strict JSON reader and the JSON writer: one engine for every record the
// system reads or writes as JSON.
#include "core/common/json/codec.hpp"
#include "core/common/json/enums.hpp"
#include "core/common/json/read_error.hpp"
#include "core/common/json/reader.hpp"
#include "core/common/json/record.hpp"
#include "core/common/json/writer.hpp"
