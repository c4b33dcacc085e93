#include "command/segment_count.h"

#include "numerics/failure.h"

namespace bendwise {

namespace {
// Reads the version value (discarded) and then the count. The scratch values
// start at 0, so a stream that holds fewer values than are read gives 0 from
// a host that leaves the out value alone.
int32_t take_count(attribute_stream* stream) {
  float version = 0.0f;
  int32_t count = 0;
  stream->take_float(&version, 0);
  stream->take_int(&count, 0);
  return count;
}
}  // namespace

attribute_stream* find_segment_stream(shape_class* shape, const uuid_value& key) {
  return shape->find_attribute_stream(key, 0);
}

int32_t load_segment_count(attribute_stream* found, int32_t point_count) {
  if (found != nullptr) return take_count(found);
  return point_count / 2;
}

attribute_stream* save_segment_count(shape_class* shape, const uuid_value& key, int32_t count, const char* label) {
  attribute_stream* stream = shape->create_attribute_stream(key, host_base_uuid, host_base_uuid, host_base_uuid, 0);
  if (stream == nullptr) fail_run("the host made no attribute stream");
  try {
    stream->put_float(1.0f, 0);
    stream->put_int(count, 0);
    stream->put_label(label, 0);
  } catch (...) {
    stream->Release();
    throw;
  }
  return stream;
}

int32_t read_back_segment_count(attribute_stream* stream) {
  stream->rewind(0);
  return take_count(stream);
}

}  // namespace bendwise
