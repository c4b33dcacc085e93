#pragma once
// The segment count stored on a source shape, keyed by the plug-in's
// identifier (the plug-in hands it in): the float 1.0 (a format version,
// never tested), then the count exactly as entered, as a 32-bit integer.
#include <stdint.h>

#include "host/attribute_stream.h"
#include "host/shape_class.h"
#include "host/uuid_value.h"

namespace bendwise {

// Returns the shape's segment-count stream under key, counted (the caller releases it), or null.
attribute_stream* find_segment_stream(shape_class* shape, const uuid_value& key);

// Returns the dialog's initial value: the count in found (when not null,
// read after its version value), else point_count / 2.
int32_t load_segment_count(attribute_stream* found, int32_t point_count);

// Returns a new stream under key on shape holding 1.0 and count, labelled label;
// counted (the caller releases it). Throws when the host gives no stream.
attribute_stream* save_segment_count(shape_class* shape, const uuid_value& key, int32_t count, const char* label);

// Returns the count read back from the start of a stream that save_segment_count wrote.
int32_t read_back_segment_count(attribute_stream* stream);

}  // namespace bendwise
