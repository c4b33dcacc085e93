/*
 * Plays the host for a plug-in: it serves scenes, shapes, dialogs and texts from memory and writes
 * the calls it receives as text lines into one log shared through host_books. The interface
 * methods log first and act second, so a fault injected by the books leaves the object as it was
 * before the call. Misuse is noted as a violation, and in most cases the run goes on. The services
 * own dialogs and texts, the scene owns its adopted shapes, and a shape owns its line and streams.
 * A scene and its shapes point into the services' books, so the services must outlive the scene.
 */
#include "tests/msabi/test_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace bendwise::msabi {

namespace {

// Null counts as empty text and the result is always terminated. Longer text is cut to capacity -
// 1 bytes: "dialog_title" into 8 bytes leaves "dialog_". The capacity must be at least 1, or the
// subtraction wraps round.
void copy_text(char* to, size_t capacity, const char* from) {
  size_t n = from == nullptr ? 0 : strlen(from);
  if (n >= capacity) n = capacity - 1;
  if (n > 0) memcpy(to, from, n);
  to[n] = '\0';
}

void put_uuid(text_buffer& line, const uuid_value& u) {
  line.put_hex(u.w0).put_char('-').put_hex(u.w1).put_char('-').put_hex(u.w2).put_char('-').put_hex(u.w3);
}

bool same_uuid(const uuid_value& a, const uuid_value& b) {
  return a.w0 == b.w0 && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
}

}  // namespace

// --- text_buffer -------------------------------------------------------------

text_buffer::~text_buffer() { free(data_); }

// Null appends nothing, yet the buffer is still allocated and terminated. The argument must not
// point into this same buffer, because growing may move the data before the copy is made.
text_buffer& text_buffer::put(const char* s) {
  const size_t n = s == nullptr ? 0 : strlen(s);
  if (size_ + n + 1 > capacity_) {
    // Doubles until the text and its terminator fit: with capacity 256, size 250 and 300 new
    // bytes, 551 are needed, so 512 is passed over and 1024 is taken.
    size_t grown = capacity_ == 0 ? 256 : capacity_ * 2;
    while (grown < size_ + n + 1) grown *= 2;
    char* bigger = static_cast<char*>(realloc(data_, grown));
    if (bigger == nullptr) abort();
    data_ = bigger;
    capacity_ = grown;
  }
  if (n > 0) memcpy(data_ + size_, s, n);
  size_ += n;
  data_[size_] = '\0';
  return *this;
}

text_buffer& text_buffer::put_char(char c) {
  const char s[2] = {c, '\0'};
  return put(s);
}

text_buffer& text_buffer::put_int(int64_t v) {
  // An int64_t magnitude has at most 19 digits; the sign never enters this array.
  char digits[24];
  int n = 0;
  // Negated through unsigned arithmetic: INT64_MIN has no positive twin.
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // The digits come out lowest first and are then put in reverse: -305 gives 5, 0, 3 here and
  // "-305" in the buffer. The test stands at the end so that zero still yields one digit.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (v < 0) put_char('-');
  while (n > 0) put_char(digits[--n]);
  return *this;
}

// The width is fixed at eight digits, highest first: i = 0 shifts by 28 and i = 7 by 0, so 0x5EED
// comes out as 00005EED.
text_buffer& text_buffer::put_hex(uint32_t v) {
  static const char hex[] = "0123456789ABCDEF";
  char s[9];
  for (int i = 0; i < 8; ++i) s[i] = hex[(v >> (28 - 4 * i)) & 0xFu];
  s[8] = '\0';
  return put(s);
}

// Shows the exact bits, so two outputs match only when the floats are identical: 1.0f gives
// 3F800000, and -0.0f gives 80000000 where 0.0f gives 00000000.
text_buffer& text_buffer::put_bits(float v) {
  uint32_t bits = 0;
  memcpy(&bits, &v, sizeof bits);
  return put_hex(bits);
}

// Keeps the memory for reuse and drops only the text.
void text_buffer::clear() {
  size_ = 0;
  if (data_ != nullptr) data_[0] = '\0';
}

// --- books ------------------------------------------------------------------

void host_books::enter(text_buffer& line) {
  // The first call is number 1, which leaves 0 free to mean that no fault is wanted.
  calls = calls + 1;
  // Logged before the throw, so the last line of the log names the call that failed.
  log.put(line.text()).put_char('\n');
  if (fault_at != 0 && calls == fault_at) {
    if (fault == host_throw::host_class) throw host_failure{calls};
    // A string literal would be thrown as const char*, which a handler for char* does not catch;
    // the cast gives the exception the plain char* type.
    throw const_cast<char*>("host call failed");
  }
}

// Only takes a note and returns, so each caller must choose its own fallback value or early exit.
void host_books::violation(const char* what) {
  violations = violations + 1;
  violation_text.put(what).put_char('\n');
}

template <class Interface>
void counted<Interface>::set_name(const char* name) {
  copy_text(name_, sizeof name_, name);
}

// --- texts ------------------------------------------------------------------

const char* test_string_table::lookup(const char* key) {
  text_buffer line;
  line.put("table.lookup(").put(key).put_char(')');
  books_->enter(line);
  // The module's string tables, as the host would serve them.
  struct pair {
    const char* key;
    const char* english;
    const char* japanese;
  };
  // Static storage keeps the returned pointers valid after the table object is gone. The Japanese
  // text is spelled out as UTF-8 bytes, so it does not depend on the encoding of this source.
  static const pair table[] = {
      {"menu_title", "Bendwise", "Bendwise"},
      {"dialog_title", "Bendwise", "Bendwise"},
      {"property_segment", "number of curve segments (1~",
       "\xE6\x9B\xB2\xE7\xB7\x9A\xE3\x81\xAE\xE3\x82\xBB\xE3\x82\xB0\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x88\xE6\x95\xB0 "
       "(1\xEF\xBD\x9E"},
      {"label", "bendwise", "bendwise"},
  };
  for (const pair& p : table)
    if (strcmp(p.key, key) == 0) return lang_ == language::english ? p.english : p.japanese;
  // Keys are compared exactly, case included; an unknown key gives null and is not counted as a
  // violation.
  return nullptr;
}

string_table* test_text_resource::get_string_table(int32_t reserved) {
  text_buffer line;
  begin(line, "get_string_table");
  line.put_int(reserved).put_char(')');
  books_->enter(line);
  // The table is a member handed out without a count, so its pointer is good only as long as this
  // resource lives.
  return &table_;
}

// --- stream -----------------------------------------------------------------

void test_stream::put_float(float value, int32_t reserved) {
  text_buffer line;
  begin(line, "put_float");
  line.put_bits(value).put_char(',').put_int(reserved).put_char(')');
  books_->enter(line);
  // A full stream drops the value and keeps what it has. The check comes after the log line, so
  // the attempt still shows in the log.
  if (count == capacity) return books_->violation("stream full");
  types[count] = 'f';
  // The raw bits go into the array that integers share; the letter at the same index in types
  // tells the two apart.
  memcpy(&bits[count], &value, sizeof value);
  count = count + 1;
}

void test_stream::put_int(int32_t value, int32_t reserved) {
  text_buffer line;
  begin(line, "put_int");
  line.put_int(value).put_char(',').put_int(reserved).put_char(')');
  books_->enter(line);
  if (count == capacity) return books_->violation("stream full");
  types[count] = 'i';
  // The conversion is modulo 2^32, so -5 is kept as FFFFFFFB and take_int turns it back into -5.
  bits[count] = static_cast<uint32_t>(value);
  count = count + 1;
}

void test_stream::rewind(int32_t reserved) {
  text_buffer line;
  begin(line, "rewind");
  line.put_int(reserved).put_char(')');
  books_->enter(line);
  // Moves only the reading position; the stored values stay, and later puts still append at count.
  cursor = 0;
}

void test_stream::take_float(float* out, int32_t reserved) {
  text_buffer line;
  begin(line, "take_float");
  line.put_int(reserved).put_char(')');
  books_->enter(line);
  // A wrong type or the end of the stream yields 0.0f and leaves the cursor where it is. With an
  // integer next, take_float fails but a following take_int still reads that integer.
  if (cursor >= count || types[cursor] != 'f') {
    books_->violation("take_float without a float");
    *out = 0.0f;
    return;
  }
  memcpy(out, &bits[cursor], sizeof *out);
  cursor = cursor + 1;
}

void test_stream::take_int(int32_t* out, int32_t reserved) {
  text_buffer line;
  begin(line, "take_int");
  line.put_int(reserved).put_char(')');
  books_->enter(line);
  // Same rule as in take_float: the cursor moves only after a successful read, and the caller's
  // variable is set in either case.
  if (cursor >= count || types[cursor] != 'i') {
    books_->violation("take_int without an integer");
    *out = 0;
    return;
  }
  *out = static_cast<int32_t>(bits[cursor]);
  cursor = cursor + 1;
}

void test_stream::put_label(const char* text, int32_t reserved) {
  text_buffer line;
  begin(line, "put_label");
  line.put(text).put_char(',').put_int(reserved).put_char(')');
  books_->enter(line);
  // A stream has one label, so a second call replaces the first.
  copy_text(label, sizeof label, text);
}

// --- dialog -----------------------------------------------------------------

void test_dialog::put_title(const char* text, int32_t reserved) {
  text_buffer line;
  begin(line, "put_title");
  line.put(text).put_char(',').put_int(reserved).put_char(')');
  books_->enter(line);
  copy_text(title, sizeof title, text);
}

void test_dialog::add_item(int32_t kind, const char* label, int32_t option, int32_t reserved) {
  text_buffer line;
  begin(line, "add_item");
  line.put_int(kind).put_char(',').put(label).put_char(',').put_int(option).put_char(',').put_int(reserved).put_char(')');
  books_->enter(line);
  // Only the latest label is kept, while items counts each call; the value methods check that
  // count.
  copy_text(prompt, sizeof prompt, label);
  items = items + 1;
}

void test_dialog::put_item_value(int32_t item, int32_t value, int32_t reserved) {
  text_buffer line;
  begin(line, "put_item_value");
  line.put_int(item).put_char(',').put_int(value).put_char(',').put_int(reserved).put_char(')');
  books_->enter(line);
  // The dialog models a single item with index 0. Any other use is noted, but the value is stored
  // all the same.
  if (item != 0 || items != 1) books_->violation("put_item_value of an item that does not exist");
  // The proposal is kept apart from value_, which run may overwrite, so a test can still see what
  // the plug-in offered.
  offered = value;
  value_ = value;
}

void test_dialog::take_item_value(int32_t item, int32_t* out, int32_t reserved) {
  text_buffer line;
  begin(line, "take_item_value");
  line.put_int(item).put_char(',').put_int(reserved).put_char(')');
  books_->enter(line);
  if (item != 0 || items != 1) books_->violation("take_item_value of an item that does not exist");
  *out = value_;
}

// Stands in for the user. With keep_offered the value put by the plug-in survives; otherwise the
// scripted one replaces it, so an offer of 10 with a scripted -5 is read back as -5. The
// replacement happens even when the answer is not to confirm.
bool test_dialog::run(int32_t reserved) {
  text_buffer line;
  begin(line, "run");
  line.put_int(reserved).put_char(')');
  books_->enter(line);
  if (!answer_.keep_offered) value_ = answer_.value;
  return answer_.confirm;
}

// --- line -------------------------------------------------------------------

test_line::test_line(host_books* books, const char* name)
    : matrix(identity_matrix()), parent_matrix(identity_matrix()), books_(books) {
  copy_text(name_, sizeof name_, name);
}

// The points come from realloc, so they are released with free and not delete[].
test_line::~test_line() { free(points); }

// Capacity runs 16, 32, 64 and so on. Growing may move the array, so a pointer or reference to a
// point must not be held across this call.
void test_line::add_point(const vec3f& p) {
  if (count == capacity_) {
    const int grown = capacity_ == 0 ? 16 : capacity_ * 2;
    line_point* bigger = static_cast<line_point*>(realloc(points, sizeof(line_point) * static_cast<size_t>(grown)));
    if (bigger == nullptr) abort();
    points = bigger;
    capacity_ = grown;
  }
  line_point& lp = points[count];
  // Memory from realloc is not initialised, so each field is set by hand; a field added to
  // line_point needs a line here too.
  lp.position = p;
  lp.in_handle = lp.out_handle = vec3f{0.0f, 0.0f, 0.0f};
  lp.has_in = lp.has_out = lp.flag = false;
  count = count + 1;
}

// Notes the bad index itself, so callers need only leave: get_point then returns the origin and
// the put methods change nothing.
bool test_line::valid(int32_t index) {
  if (index >= 0 && index < count) return true;
  books_->violation("point index out of range");
  return false;
}

int32_t test_line::get_point_count(int32_t reserved) {
  text_buffer line;
  line.put(name_).put(".get_point_count(").put_int(reserved).put_char(')');
  books_->enter(line);
  return count;
}

vec3f test_line::get_point(int32_t index, int32_t reserved) {
  text_buffer line;
  line.put(name_).put(".get_point(").put_int(index).put_char(',').put_int(reserved).put_char(')');
  books_->enter(line);
  if (!valid(index)) return vec3f{0.0f, 0.0f, 0.0f};
  return points[index].position;
}

mat4f test_line::global_matrix(int32_t reserved) {
  text_buffer line;
  line.put(name_).put(".global_matrix(").put_int(reserved).put_char(')');
  books_->enter(line);
  // The shape's own matrix is applied first and the parent's second; swapping the factors would
  // change the result.
  return multiply(matrix, parent_matrix);
}

mat4f test_line::shape_matrix(int32_t reserved) {
  text_buffer line;
  line.put(name_).put(".shape_matrix(").put_int(reserved).put_char(')');
  books_->enter(line);
  return matrix;
}

// The log line holds the index but not the position, which has to be checked in points.
void test_line::put_in_handle(int32_t index, const vec3f& position, int32_t reserved) {
  text_buffer line;
  line.put(name_).put(".put_in_handle(").put_int(index).put_char(',').put_int(reserved).put_char(')');
  books_->enter(line);
  if (!valid(index)) return;
  points[index].in_handle = position;
  // Tells a handle placed at the origin from one that was never placed, since both hold zeros.
  points[index].has_in = true;
}

void test_line::put_out_handle(int32_t index, const vec3f& position, int32_t reserved) {
  text_buffer line;
  line.put(name_).put(".put_out_handle(").put_int(index).put_char(',').put_int(reserved).put_char(')');
  books_->enter(line);
  if (!valid(index)) return;
  points[index].out_handle = position;
  points[index].has_out = true;
}

void test_line::put_handle_flag(int32_t index, bool on, int32_t reserved) {
  text_buffer line;
  line.put(name_).put(".put_handle_flag(").put_int(index).put_char(',').put_int(on ? 1 : 0).put_char(',');
  line.put_int(reserved).put_char(')');
  books_->enter(line);
  if (!valid(index)) return;
  points[index].flag = on;
}

// --- shapes -----------------------------------------------------------------

template <class Interface>
shape_base<Interface>::~shape_base() {
  // The shape is the owner, so stream and line pointers still held by the plug-in end here,
  // whatever their counts.
  for (int i = 0; i < stream_count; ++i) delete streams[i];
  delete line;
}

template <class Interface>
int32_t shape_base<Interface>::get_kind(int32_t reserved) {
  text_buffer l;
  // The base class depends on the template parameter, so its members are found only through
  // this->.
  this->begin(l, "get_kind");
  l.put_int(reserved).put_char(')');
  this->books_->enter(l);
  return kind;
}

template <class Interface>
host_line* shape_base<Interface>::get_line(int32_t reserved) {
  text_buffer l;
  this->begin(l, "get_line");
  l.put_int(reserved).put_char(')');
  this->books_->enter(l);
  // Null for a shape that is not a line. The line is returned without hand_out, so it plays no
  // part in the balance.
  return line;
}

template <class Interface>
bool shape_base<Interface>::all_balanced() const {
  // A stream keeps its own count, so a shape whose own count is even may still fail here because
  // of one stream.
  if (!this->balanced()) return false;
  for (int i = 0; i < stream_count; ++i)
    if (!streams[i]->balanced()) return false;
  return true;
}

template <class Interface>
test_stream* shape_base<Interface>::stream(const uuid_value& key) const {
  // Searched from the newest back, because creation does not refuse a key already in use: of two
  // streams with equal keys, the later one is found.
  for (int i = stream_count - 1; i >= 0; --i)
    if (same_uuid(streams[i]->key, key)) return streams[i];
  return nullptr;
}

template <class Interface>
attribute_stream* shape_base<Interface>::find_attribute_stream(const uuid_value& key, int32_t reserved) {
  text_buffer l;
  this->begin(l, "find_attribute_stream");
  put_uuid(l, key);
  l.put_char(',').put_int(reserved).put_char(')');
  this->books_->enter(l);
  test_stream* s = stream(key);
  if (s == nullptr) return nullptr;
  // A found stream is read from its first value, even if an earlier reader stopped halfway and
  // nobody called rewind.
  s->cursor = 0;
  return s->hand_out();
}

template <class Interface>
attribute_stream* shape_base<Interface>::create_attribute_stream(const uuid_value& key, const uuid_value& a,
                                                                 const uuid_value& b, const uuid_value& c,
                                                                 int32_t reserved) {
  text_buffer l;
  this->begin(l, "create_attribute_stream");
  put_uuid(l, key);
  l.put_char(',');
  put_uuid(l, a);
  l.put_char(',');
  put_uuid(l, b);
  l.put_char(',');
  put_uuid(l, c);
  l.put_char(',').put_int(reserved).put_char(')');
  this->books_->enter(l);
  // Checked before anything is allocated, so a refused request returns null and leaves the shape
  // unchanged.
  if (stream_count == stream_capacity) {
    this->books_->violation("too many streams");
    return nullptr;
  }
  text_buffer name;
  // Numbered from 1 within each shape, so two shapes can both have a stream1 in the log.
  name.put("stream").put_int(stream_count + 1);
  test_stream* s = new test_stream(this->books_, name.text(), key);
  s->extra[0] = a;
  s->extra[1] = b;
  s->extra[2] = c;
  streams[stream_count] = s;
  stream_count = stream_count + 1;
  return s->hand_out();
}

template <class Interface>
void shape_base<Interface>::put_shape_matrix(const mat4f& m, int32_t reserved) {
  text_buffer l;
  this->begin(l, "put_shape_matrix");
  l.put_int(reserved).put_char(')');
  this->books_->enter(l);
  // Records that a matrix was put at all, since the value alone could equal the one already there.
  matrix_put = true;
  put_matrix = m;
  // The line follows, so later calls to shape_matrix and global_matrix see the new matrix;
  // put_matrix keeps the value as it was given.
  if (line != nullptr) line->matrix = m;
}

test_shape::test_shape(host_books* books, const char* name, int32_t kind) : shape_base<shape_class>(books, name, kind) {
  if (kind == shape_kind_line) {
    text_buffer line_name;
    // Swaps the prefix to keep the log names paired: shape12 gets line12. A name without that
    // prefix is appended whole.
    line_name.put("line").put(name + (strncmp(name, "shape", 5) == 0 ? 5 : 0));
    line = new test_line(books, line_name.text());
  }
}

int32_t test_part::get_member_count(int32_t reserved) {
  text_buffer l;
  begin(l, "get_member_count");
  l.put_int(reserved).put_char(')');
  books_->enter(l);
  return 3;
}

int32_t test_offset_part::get_member_count(int32_t reserved) {
  text_buffer l;
  begin(l, "get_member_count");
  l.put_int(reserved).put_char(')');
  books_->enter(l);
  return 3;
}

// The template members are defined in this source only, so other sources can link to them only for
// the types listed here; a new interface needs its own line, below the definitions.
template class counted<text_resource>;
template class counted<attribute_stream>;
template class counted<host_dialog>;
template class counted<shape_class>;
template class counted<part_class>;
template class shape_base<shape_class>;
template class shape_base<part_class>;

// --- scene ------------------------------------------------------------------

test_scene::test_scene(test_services& services)
    : matrix(identity_matrix()), services_(services), books_(&services.books) {}

test_scene::~test_scene() {
  // The array holds interface pointers, so each shape is destroyed by the function stored with it,
  // which was given along with the shape.
  for (int i = 0; i < shape_count_; ++i) destroy_[i](shapes_[i]);
}

// Takes ownership. The three arrays run in step: one index gives a shape, its destroyer and its
// balance check. A full scene ends the process.
shape_class* test_scene::adopt_as(shape_class* shape, void (*destroy)(shape_class*), bool (*balanced)(shape_class*)) {
  if (shape_count_ == capacity) abort();
  shapes_[shape_count_] = shape;
  destroy_[shape_count_] = destroy;
  balanced_[shape_count_] = balanced;
  shape_count_ = shape_count_ + 1;
  return shape;
}

// Copies the points, so the caller's array may go afterwards. The shape is owned by the scene but
// not active until set_active names it.
test_shape* test_scene::add_line(const vec3f* points, int count) {
  text_buffer name;
  name.put("shape").put_int(shape_count_ + 1);
  test_shape* s = new test_shape(books_, name.text(), shape_kind_line);
  for (int i = 0; i < count; ++i) s->line->add_point(points[i]);
  adopt(s);
  return s;
}

// Borrows the pointers without taking ownership, and leaves out what exceeds capacity.
void test_scene::set_active(shape_class* const* shapes, int count) {
  active_count_ = count < capacity ? count : capacity;
  for (int i = 0; i < active_count_; ++i) active_[i] = shapes[i];
}

// Covers the adopted shapes and also the dialogs and texts of the services, so one call answers
// for the whole run.
bool test_scene::balanced() const {
  for (int i = 0; i < shape_count_; ++i)
    if (!balanced_[i](shapes_[i])) return false;
  return services_.balanced();
}

int32_t test_scene::collect_active_shapes(shape_class** out, int32_t reserved) {
  text_buffer l;
  l.put("scene.collect_active_shapes(").put(out == nullptr ? "null" : "array").put_char(',').put_int(reserved);
  l.put_char(')');
  books_->enter(l);
  // Null asks for the count alone, so a caller can size its array first and call again. The array
  // must have room for all active shapes, as no length is passed.
  if (out != nullptr)
    for (int i = 0; i < active_count_; ++i) out[i] = active_[i];
  return active_count_;
}

mat4f test_scene::scene_matrix(int32_t reserved) {
  text_buffer l;
  l.put("scene.scene_matrix(").put_int(reserved).put_char(')');
  books_->enter(l);
  return matrix;
}

text_resource* test_scene::get_text_resource(const char* name, int32_t reserved) {
  text_buffer l;
  l.put("scene.get_text_resource(").put(name).put_char(',').put_int(reserved).put_char(')');
  books_->enter(l);
  // Scene and services share one source of texts; only the log line shows which of the two was
  // asked.
  return services_.serve_text(name);
}

void test_scene::open_creation(int32_t reserved) {
  text_buffer l;
  l.put("scene.open_creation(").put_int(reserved).put_char(')');
  books_->enter(l);
  opened = opened + 1;
}

void test_scene::close_creation(int32_t reserved) {
  text_buffer l;
  l.put("scene.close_creation(").put_int(reserved).put_char(')');
  books_->enter(l);
  // Noted but still counted as closed.
  if (!in_bracket()) books_->violation("close_creation without open_creation");
  closed = closed + 1;
}

void test_scene::start_line_shape(const char* name, int32_t options, int32_t reserved) {
  text_buffer l;
  l.put("scene.start_line_shape(").put(name).put_char(',').put_int(options).put_char(',').put_int(reserved);
  l.put_char(')');
  books_->enter(l);
  // A start outside the bracket is noted, yet the shape is built, so the calls that follow can
  // still be observed.
  if (!in_bracket()) books_->violation("start_line_shape outside the creation bracket");
  text_buffer shape_name;
  // The number is the one the shape will have when it is adopted; shape_count_ does not rise until
  // finish_line_shape.
  shape_name.put("shape").put_int(shape_count_ + 1);
  building_ = new test_shape(books_, shape_name.text(), shape_kind_line);
  // The name the plug-in chose is kept here only; the log uses the shape number.
  copy_text(made_name, sizeof made_name, name);
}

void test_scene::add_line_point(const vec3f& position, int32_t a, int32_t b, int32_t c, int32_t d, int32_t reserved) {
  text_buffer l;
  l.put("scene.add_line_point(").put_int(a).put_char(',').put_int(b).put_char(',').put_int(c).put_char(',');
  l.put_int(d).put_char(',').put_int(reserved).put_char(')');
  books_->enter(l);
  // Without a started shape there is nothing to add to, so the point is dropped. The four integers
  // appear in the log and have no effect on the point.
  if (building_ == nullptr) return books_->violation("add_line_point without start_line_shape");
  building_->line->add_point(position);
}

void test_scene::finish_line_shape(int32_t reserved) {
  text_buffer l;
  l.put("scene.finish_line_shape(").put_int(reserved).put_char(')');
  books_->enter(l);
  if (building_ == nullptr) return books_->violation("finish_line_shape without start_line_shape");
  // Ownership passes to the scene here; until then only building_ refers to the shape.
  adopt(building_);
  made = building_;
  current_ = building_;
  // The new shape replaces the whole selection, so collect_active_shapes now returns it and no
  // longer the source shapes.
  active_[0] = building_;
  active_count_ = 1;
  // Ends the building phase: a further add_line_point or finish_line_shape is a violation until
  // the next start.
  building_ = nullptr;
}

shape_class* test_scene::current_shape(int32_t reserved) {
  text_buffer l;
  l.put("scene.current_shape(").put_int(reserved).put_char(')');
  books_->enter(l);
  // Returned without hand_out, unlike hold_current_shape, so the caller has no reference to give
  // back.
  return current_;
}

shape_class* test_scene::hold_current_shape(int32_t reserved) {
  text_buffer l;
  l.put("scene.hold_current_shape(").put_int(reserved).put_char(')');
  books_->enter(l);
  if (current_ == nullptr) return nullptr;
  // The cast relies on current_ pointing to a test_shape, which is what finish_line_shape stores.
  return static_cast<test_shape*>(current_)->hand_out();
}

// --- services ---------------------------------------------------------------

test_services::test_services(language l) : lang(l) {}

test_services::~test_services() {
  // Dialogs and texts live until here even after the plug-in is done with them, so their counts
  // can still be read at the end.
  for (int i = 0; i < dialog_count; ++i) delete dialogs[i];
  for (int i = 0; i < text_count; ++i) delete texts[i];
}

host_dialog* test_services::create_dialog(int32_t reserved) {
  text_buffer l;
  l.put("services.create_dialog(").put_int(reserved).put_char(')');
  books.enter(l);
  if (dialog_count == capacity) abort();
  text_buffer name;
  name.put("dialog").put_int(dialog_count + 1);
  // The scripted answer is passed in here, so a test must set it before the plug-in asks for a
  // dialog.
  test_dialog* d = new test_dialog(&books, name.text(), answer);
  dialogs[dialog_count] = d;
  dialog_count = dialog_count + 1;
  return d->hand_out();
}

text_resource* test_services::get_text_resource(const char* name, int32_t reserved) {
  text_buffer l;
  l.put("services.get_text_resource(").put(name).put_char(',').put_int(reserved).put_char(')');
  books.enter(l);
  return serve_text(name);
}

// Knows one name, "text", and returns null for others; the name itself must not be null. Each
// request makes a new object, text1, text2 and so on, so a missing release can be traced to its
// request.
text_resource* test_services::serve_text(const char* name) {
  if (strcmp(name, "text") != 0) return nullptr;
  if (text_count == capacity) abort();
  text_buffer n;
  n.put("text").put_int(text_count + 1);
  test_text_resource* t = new test_text_resource(&books, n.text(), lang);
  texts[text_count] = t;
  text_count = text_count + 1;
  return t->hand_out();
}

bool test_services::balanced() const {
  for (int i = 0; i < dialog_count; ++i)
    if (!dialogs[i]->balanced()) return false;
  for (int i = 0; i < text_count; ++i)
    if (!texts[i]->balanced()) return false;
  return true;
}

// --- matrices ---------------------------------------------------------------

mat4f identity_matrix() {
  mat4f m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Row i of a times column j of b. With translations in row 3, a is applied first: if a scales by 2
// and moves x by 3, and b scales by 0.5 and moves x by 10, the result scales by 1 and moves x by 3
// * 0.5 + 10 = 11.5.
mat4f multiply(const mat4f& a, const mat4f& b) {
  mat4f r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      // Float sums depend on their order, so changing this loop could change the last bits of the
      // printed results.
      for (int k = 0; k < 4; ++k) s = s + a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

}  // namespace bendwise::msabi
