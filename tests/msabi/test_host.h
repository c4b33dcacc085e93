#pragma once
// A small Ostrel stand-in written with the C library only, so that the same
// code builds for the Microsoft C++ ABI (no C++ standard library exists for
// it here) and for Linux. The Microsoft-ABI checks drive bendwise.dll with
// it under Wine; the geometry sweep runs the same cases through it on both
// sides and compares the bits.
//
// The host owns every object it hands out (counted references go to a ledger,
// nothing is deleted by Release); a scene and its services live for one test.
#include <stddef.h>
#include <stdint.h>

#include "host/host_dialog.h"
#include "host/host_line.h"
#include "host/host_scene.h"
#include "host/host_services.h"
#include "host/mat4f.h"
#include "host/shape_class.h"
#include "host/text_resource.h"
#include "host/vec3f.h"
#include "tests/support/fault_kinds.h"

namespace bendwise::msabi {

// A growing text buffer (malloc'd) with small formatters of our own.
class text_buffer {
 public:
  text_buffer() = default;
  text_buffer(const text_buffer&) = delete;
  text_buffer& operator=(const text_buffer&) = delete;
  ~text_buffer();
  text_buffer& put(const char* s);
  text_buffer& put_char(char c);
  text_buffer& put_int(int64_t v);
  // Eight hexadecimal digits, upper case.
  text_buffer& put_hex(uint32_t v);
  // The float's bits as eight hexadecimal digits.
  text_buffer& put_bits(float v);
  void clear();
  // Returns the text, null-terminated, owned by the buffer ("" when empty).
  const char* text() const { return data_ != nullptr ? data_ : ""; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

// How an armed host call fails: testing::host_throw (tests/support/fault_kinds.h).
using testing::host_throw;
struct host_failure {
  int code;
};

// What every host object shares: the call log, fault injection, the ledger of
// counted references and the list of rule violations.
struct host_books {
  text_buffer log;  // one line per host call: "object.operation(args)"
  int calls = 0;
  int fault_at = 0;  // the call number that throws; 0: none
  host_throw fault = host_throw::text;
  int violations = 0;
  text_buffer violation_text;

  // Logs a call (the text ends the line) and throws when it is the armed one.
  void enter(text_buffer& line);
  void violation(const char* what);
};

// The ledger entry of a counted object.
struct reference_count_books {
  int handed = 0;    // references the host handed out, plus AddRefs by the plug-in
  int released = 0;  // Release calls
};

// Counted host objects: AddRef and Release count, and nothing is deleted.
template <class Interface>
class counted : public Interface {
 public:
  uint32_t AddRef() override {
    text_buffer line;
    line.put(name_).put(".AddRef()");
    books_->enter(line);
    refs.handed = refs.handed + 1;
    return static_cast<uint32_t>(refs.handed - refs.released);
  }
  uint32_t Release() override {
    // Logged but never faulted: a Release runs while the plug-in unwinds.
    books_->log.put(name_).put(".Release()\n");
    refs.released = refs.released + 1;
    if (refs.released > refs.handed) books_->violation("released more often than handed out");
    return static_cast<uint32_t>(refs.handed - refs.released);
  }
  // Returns this object as a new counted reference.
  Interface* hand_out() {
    refs.handed = refs.handed + 1;
    return this;
  }
  bool balanced() const { return refs.handed == refs.released; }
  const char* name() const { return name_; }

  reference_count_books refs;

 protected:
  counted(host_books* books, const char* name) : books_(books) { set_name(name); }
  void set_name(const char* name);
  // Starts a log line "name.operation(".
  void begin(text_buffer& line, const char* operation) const { line.put(name_).put_char('.').put(operation).put_char('('); }

  host_books* books_;
  char name_[24];
};

// The string tables that the host serves for "text".
enum class language { english, japanese };

class test_string_table final : public string_table {
 public:
  test_string_table(host_books* books, language lang) : books_(books), lang_(lang) {}
  const char* lookup(const char* key) override;

 private:
  host_books* books_;
  language lang_;
};

class test_text_resource final : public counted<text_resource> {
 public:
  test_text_resource(host_books* books, const char* name, language lang)
      : counted<text_resource>(books, name), table_(books, lang) {}
  string_table* get_string_table(int32_t reserved) override;

 private:
  test_string_table table_;
};

class test_stream final : public counted<attribute_stream> {
 public:
  test_stream(host_books* books, const char* name, const uuid_value& key) : counted<attribute_stream>(books, name), key(key) {}
  void put_float(float value, int32_t reserved) override;
  void put_int(int32_t value, int32_t reserved) override;
  void rewind(int32_t reserved) override;
  void take_float(float* out, int32_t reserved) override;
  void take_int(int32_t* out, int32_t reserved) override;
  void put_label(const char* label, int32_t reserved) override;

  static constexpr int capacity = 8;
  uuid_value key;
  uuid_value extra[3] = {};
  char label[32] = {};
  // Values in written order: 'f' or 'i', and the 32 bits.
  char types[capacity] = {};
  uint32_t bits[capacity] = {};
  int count = 0, cursor = 0;
};

// What the dialog answers: confirm with a value (or the offered one), or cancel.
struct dialog_answer {
  bool confirm = true;
  bool keep_offered = true;
  int32_t value = 0;
};

class test_dialog final : public counted<host_dialog> {
 public:
  test_dialog(host_books* books, const char* name, dialog_answer answer) : counted<host_dialog>(books, name), answer_(answer) {}
  void put_title(const char* title, int32_t reserved) override;
  void add_item(int32_t kind, const char* label, int32_t option, int32_t reserved) override;
  void put_item_value(int32_t item, int32_t value, int32_t reserved) override;
  void take_item_value(int32_t item, int32_t* out, int32_t reserved) override;
  bool run(int32_t reserved) override;

  char title[64] = {};
  char prompt[96] = {};
  int32_t offered = 0;
  int items = 0;

 private:
  dialog_answer answer_;
  int32_t value_ = 0;
};

// One point of a line: position, handles, flag.
struct line_point {
  vec3f position;
  vec3f in_handle, out_handle;
  bool has_in, has_out, flag;
};

class test_line final : public host_line {
 public:
  test_line(host_books* books, const char* name);
  ~test_line();
  test_line(const test_line&) = delete;
  test_line& operator=(const test_line&) = delete;
  int32_t get_point_count(int32_t reserved) override;
  vec3f get_point(int32_t index, int32_t reserved) override;
  mat4f global_matrix(int32_t reserved) override;
  mat4f shape_matrix(int32_t reserved) override;
  void put_in_handle(int32_t index, const vec3f& position, int32_t reserved) override;
  void put_out_handle(int32_t index, const vec3f& position, int32_t reserved) override;
  void put_handle_flag(int32_t index, bool on, int32_t reserved) override;

  void add_point(const vec3f& p);

  line_point* points = nullptr;
  int count = 0;
  mat4f matrix;         // the shape's own transformation
  mat4f parent_matrix;  // its parent's global matrix

 private:
  bool valid(int32_t index);
  host_books* books_;
  char name_[24];
  int capacity_ = 0;
};

// A shape: kind, an optional line, streams by key, its transformation.
template <class Interface>
class shape_base : public counted<Interface> {
 public:
  int32_t get_kind(int32_t reserved) override;
  host_line* get_line(int32_t reserved) override;
  attribute_stream* find_attribute_stream(const uuid_value& key, int32_t reserved) override;
  attribute_stream* create_attribute_stream(const uuid_value& key, const uuid_value& a, const uuid_value& b,
                                            const uuid_value& c, int32_t reserved) override;
  void put_shape_matrix(const mat4f& m, int32_t reserved) override;

  // Returns true when this shape and every stream made on it are back to their counts.
  bool all_balanced() const;
  // Returns the stream now stored under key, or null.
  test_stream* stream(const uuid_value& key) const;
  // Every stream ever made on this shape (the host owns them), oldest first.
  static constexpr int stream_capacity = 8;
  test_stream* streams[stream_capacity] = {};
  int stream_count = 0;
  int32_t kind;
  test_line* line = nullptr;  // owned; null for a shape that is not a line
  bool matrix_put = false;
  mat4f put_matrix{};

 protected:
  shape_base(host_books* books, const char* name, int32_t kind) : counted<Interface>(books, name), kind(kind) {}
  ~shape_base();
};

class test_shape final : public shape_base<shape_class> {
 public:
  test_shape(host_books* books, const char* name, int32_t kind);
  ~test_shape() = default;
};

// A part: a part_class of the host. With a leading base of its own, its
// shape_class part lies at a non-zero offset inside the complete object, so
// a dynamic downcast has to go through the type information's offsets.
struct leading_base {
  virtual ~leading_base() = default;
  virtual int marker() { return 0x1EAD; }
  uint64_t padding[3] = {1, 2, 3};
};

class test_part final : public shape_base<part_class> {
 public:
  test_part(host_books* books, const char* name) : shape_base<part_class>(books, name, shape_kind_part) {}
  int32_t get_member_count(int32_t reserved) override;
};

class test_offset_part final : public leading_base, public shape_base<part_class> {
 public:
  test_offset_part(host_books* books, const char* name) : shape_base<part_class>(books, name, shape_kind_part) {}
  int32_t get_member_count(int32_t reserved) override;
};

class test_services;

class test_scene final : public host_scene {
 public:
  explicit test_scene(test_services& services);
  ~test_scene();
  test_scene(const test_scene&) = delete;
  test_scene& operator=(const test_scene&) = delete;

  int32_t collect_active_shapes(shape_class** out, int32_t reserved) override;
  mat4f scene_matrix(int32_t reserved) override;
  text_resource* get_text_resource(const char* name, int32_t reserved) override;
  void open_creation(int32_t reserved) override;
  void close_creation(int32_t reserved) override;
  void start_line_shape(const char* name, int32_t options, int32_t reserved) override;
  void add_line_point(const vec3f& position, int32_t a, int32_t b, int32_t c, int32_t d, int32_t reserved) override;
  void finish_line_shape(int32_t reserved) override;
  shape_class* current_shape(int32_t reserved) override;
  shape_class* hold_current_shape(int32_t reserved) override;

  // Adds a line shape of these points (owned by the scene) and returns it.
  test_shape* add_line(const vec3f* points, int count);
  // Adds a shape owned by the scene (a test_shape, test_part or
  // test_offset_part) and returns it as the host hands shapes out.
  template <class Shape>
  shape_class* adopt(Shape* shape) {
    return adopt_as(
        shape, [](shape_class* s) { delete static_cast<Shape*>(s); },
        [](shape_class* s) { return static_cast<Shape*>(s)->all_balanced(); });
  }
  // The active shapes, first one first (borrowed from the scene).
  void set_active(shape_class* const* shapes, int count);

  mat4f matrix;
  int opened = 0, closed = 0;
  int violations_before_bracket = 0;
  test_shape* made = nullptr;  // the last line object the plug-in finished
  char made_name[32] = {};
  // Every counted object of the scene is back to its count.
  bool balanced() const;

 private:
  shape_class* adopt_as(shape_class* shape, void (*destroy)(shape_class*), bool (*balanced)(shape_class*));
  bool in_bracket() const { return opened > closed; }
  test_services& services_;
  host_books* books_;
  static constexpr int capacity = 16;
  shape_class* shapes_[capacity] = {};
  void (*destroy_[capacity])(shape_class*) = {};
  bool (*balanced_[capacity])(shape_class*) = {};
  int shape_count_ = 0;
  shape_class* active_[capacity] = {};
  int active_count_ = 0;
  test_shape* building_ = nullptr;
  shape_class* current_ = nullptr;
};

class test_services final : public host_services {
 public:
  explicit test_services(language lang = language::english);
  ~test_services();
  test_services(const test_services&) = delete;
  test_services& operator=(const test_services&) = delete;

  host_dialog* create_dialog(int32_t reserved) override;
  text_resource* get_text_resource(const char* name, int32_t reserved) override;

  // Serves a text resource (not logged; the caller logs its own operation).
  text_resource* serve_text(const char* name);

  host_books books;
  language lang;
  dialog_answer answer;
  static constexpr int capacity = 16;
  test_dialog* dialogs[capacity] = {};
  int dialog_count = 0;
  test_text_resource* texts[capacity] = {};
  int text_count = 0;
  // Every dialog and text resource handed out is back to its count.
  bool balanced() const;
};

// The identity matrix.
mat4f identity_matrix();
// a × b in the row-vector convention, in single precision.
mat4f multiply(const mat4f& a, const mat4f& b);

}  // namespace bendwise::msabi
