#!/usr/bin/env python3
"""Writes plugin/plugin_interface.h and plugin/modifier_interface.h, and the
same tables of defaults for the tests that call every operation by its place
(tests/support/slot_defaults.h: the component test and the Microsoft-ABI
checks).

The two interface classes each declare exactly 200 virtual operations whose
places in the table of virtual operations the host relies on. Writing 400
declarations by hand invites a missing or doubled line, so they come from the
tables below. Run it from the repository root after changing a table:

    python3 scripts/gen_interfaces.py
    python3 scripts/gen_interfaces.py --check   # exit 1 when the files differ from the tables
"""
import pathlib
import sys


def ranges(*spans):
    out = []
    for s in spans:
        if isinstance(s, tuple):
            out.extend(range(s[0], s[1] + 1))
        else:
            out.append(s)
    return out


# --- plugin_interface: operations 1..200 -----------------------------------
P_NOTHING = ranges((5, 18), 20, 21, 28, 48, 65, (67, 69), 71, 79, 84, (91, 94), 96, 97, 106, 107, 111, 120)
P_ZERO = ranges((2, 4), 19, 22, (40, 47), 78, 83, 90, 100, 115)
P_FALSE = ranges(38, 39, 52, 57, 66, 70, 95, 112, 113, 119)
P_TRUE = ranges(37, 58)
P_ZERO_BYTE = ranges((23, 27), (29, 31), (33, 36), (60, 62), 72, 73, (75, 77), (80, 82), (85, 89), 99, 101, 104, 105,
                     108, 110, (116, 118))
P_FORWARD = {49: 3, 50: 4, 51: 5, 53: 7, 54: 8, 55: 9, 56: 10}
P_RESERVED = ranges((121, 200))

P_SPECIAL = {
    1: ("int32_t identifier_word()", "{ return 0; }",
        "Returns the word that the default component_uuid puts first: 0."),
    32: ("int32_t interface_version()", "= 0;",
         "Returns the host interface version the plug-in was built for (no default)."),
    59: ("char* part_operation(char* out, part_class* /*part*/, float /*amount*/, int32_t /*fourth*/, int32_t /*fifth*/)",
         "{\n    *out = 0;\n    return out;\n  }",
         "Stores a zero byte through out and returns out; the part is not read."),
    63: ("bool capability_flag()", "{ return false; }", "Returns whether the plug-in offers the host's optional capability: false."),
    64: ("int32_t plugin_op_064()", "{ return 1; }", "Returns 1."),
    74: ("void plugin_op_074(void* /*a*/, void* /*b*/, int32_t /*c*/)", "{}",
         "Does nothing here; modifier_interface passes it on to its operation 2."),
    98: ("int32_t plugin_op_098(int32_t first, int32_t second)", "{\n    (void)first;\n    return second;\n  }",
         "Returns its second argument."),
    102: ("uuid_value component_uuid()", "{ return uuid_value{static_cast<uint32_t>(identifier_word()), host_base_uuid.w1, host_base_uuid.w2, host_base_uuid.w3}; }",
          "Returns the component's identifier: identifier_word() then the host base words."),
    103: ("uuid_value plugin_op_103()", "{ return uuid_value{0, 0, 0, 0}; }", "Returns the all-zero identifier."),
    109: ("char* shape_operation(char* out, shape_class& shape, int32_t third, float amount, int32_t fifth)",
         "{\n    (void)third;\n    part_class* part = dynamic_cast<part_class*>(&shape);\n"
         "    if (part == nullptr) return nullptr;\n    return part_operation(out, part, amount, fifth, 0);\n  }",
         "Returns part_operation's result when shape is a part_class, else null without calling it."),
    114: ("bool plugin_op_114(char* out)", "{\n    *out = 0;\n    return true;\n  }", "Stores a zero byte through out and returns true."),
}

# --- modifier_interface: operations 1..200 ---------------------------------
M_SPECIAL = {
    1: ("bool run_modifier(host_scene* scene)", "= 0;",
        "Runs the command on the scene; returns true when it completed or ended without change, false when it failed."),
    2: ("void modifier_op_002(void* /*a*/, void* /*b*/, int32_t /*c*/, int32_t /*d*/)", "{}", "Does nothing."),
    12: ("void modifier_op_012()", "{}", "Does nothing."),
    11: ("bool modifier_op_011()", "{ return true; }", "Returns true."),
}
M_FALSE = ranges((3, 6))
M_TRUE = ranges((7, 10))
M_RESERVED = ranges((13, 200))


def plugin_ops():
    ops = {}

    def put(k, decl, body, doc):
        if k in ops:
            sys.exit(f"plugin operation {k} defined twice")
        ops[k] = (decl, body, doc)

    for k, v in P_SPECIAL.items():
        put(k, *v)
    for k in P_NOTHING:
        put(k, f"void plugin_op_{k:03d}()", "{}", "Does nothing.")
    for k in P_ZERO:
        put(k, f"int32_t plugin_op_{k:03d}()", "{ return 0; }", "Returns 0.")
    for k in P_FALSE:
        put(k, f"bool plugin_op_{k:03d}()", "{ return false; }", "Returns false.")
    for k in P_TRUE:
        put(k, f"bool plugin_op_{k:03d}()", "{ return true; }", "Returns true.")
    for k in P_ZERO_BYTE:
        put(k, f"void plugin_op_{k:03d}(char* out)", "{ *out = 0; }", "Stores a zero byte (false, or an empty text) through out.")
    for k, m in P_FORWARD.items():
        put(k, f"bool plugin_op_{k:03d}(void* a, int32_t b)", "{\n    (void)a;\n    (void)b;\n    return false;\n  }",
            f"Returns false here; modifier_interface passes it on to its operation {m}.")
    for k in P_RESERVED:
        put(k, f"void plugin_reserved_{k:03d}()", '{ throw const_cast<char*>("invalid interface plugin_interface"); }',
            "Reserved: never returns, throws the char* message \"invalid interface plugin_interface\".")
    missing = [k for k in range(1, 201) if k not in ops]
    if missing:
        sys.exit(f"plugin operations without a default: {missing}")
    return ops


def modifier_ops():
    ops = {}
    for k, v in M_SPECIAL.items():
        ops[k] = v
    for k in M_FALSE:
        ops[k] = (f"bool modifier_op_{k:03d}(void* a, int32_t b)", "{\n    (void)a;\n    (void)b;\n    return false;\n  }", "Returns false.")
    for k in M_TRUE:
        ops[k] = (f"bool modifier_op_{k:03d}(void* a, int32_t b)", "{\n    (void)a;\n    (void)b;\n    return true;\n  }", "Returns true.")
    for k in M_RESERVED:
        ops[k] = (f"void modifier_reserved_{k:03d}()", '{ throw const_cast<char*>("invalid interface modifier_interface"); }',
                  "Reserved: never returns, throws the char* message \"invalid interface modifier_interface\".")
    missing = [k for k in range(1, 201) if k not in ops]
    if missing:
        sys.exit(f"modifier operations without a default: {missing}")
    return ops


HEADER = """#pragma once
// Generated by scripts/gen_interfaces.py: edit the tables there, not this file.
//
// {what}
// The host calls these operations by their place in the table of virtual
// operations, so the order of the declarations below is the interface:
// never insert, remove or reorder one. No operation is overloaded (Microsoft's
// ABI groups overloads together, which would move them).
"""


def emit(ops, prefix_comment):
    lines = []
    for k in range(1, 201):
        decl, body, doc = ops[k]
        lines.append(f"  // {prefix_comment} {k}: {doc}")
        if body.startswith("="):
            lines.append(f"  virtual {decl} {body}")
        else:
            lines.append(f"  virtual {decl} {body}")
    return "\n".join(lines)


# What each operation does by default, as the tests name it (slot_default in
# tests/support/slot_defaults.h), with the modifier operation a forwarding one
# passes on to.
P_SPECIAL_DEFAULTS = {1: "identifier_word", 32: "interface_version", 59: "part_operation", 63: "capability_flag",
                      64: "returns_one", 74: "forwards_adding_zero", 98: "returns_second_argument",
                      102: "component_uuid", 103: "zero_uuid", 109: "shape_operation", 114: "zero_byte_and_true"}
M_SPECIAL_DEFAULTS = {1: "run_modifier", 2: "nothing_taking_four", 11: "returns_true", 12: "nothing"}
SLOT_DEFAULTS = ["nothing", "returns_zero", "returns_false", "returns_true", "returns_one", "returns_second_argument",
                 "zero_byte", "zero_byte_and_true", "forwards", "forwards_adding_zero", "nothing_taking_four",
                 "returns_false_taking_two", "returns_true_taking_two", "throws_plugin", "throws_modifier",
                 "identifier_word", "interface_version", "capability_flag", "component_uuid", "zero_uuid",
                 "part_operation", "shape_operation", "run_modifier"]


def plugin_defaults():
    out = {}
    for k in range(1, 201):
        if k in P_SPECIAL_DEFAULTS:
            out[k] = (P_SPECIAL_DEFAULTS[k], 2 if k == 74 else 0)
        elif k in P_NOTHING:
            out[k] = ("nothing", 0)
        elif k in P_ZERO:
            out[k] = ("returns_zero", 0)
        elif k in P_FALSE:
            out[k] = ("returns_false", 0)
        elif k in P_TRUE:
            out[k] = ("returns_true", 0)
        elif k in P_ZERO_BYTE:
            out[k] = ("zero_byte", 0)
        elif k in P_FORWARD:
            out[k] = ("forwards", P_FORWARD[k])
        elif k in P_RESERVED:
            out[k] = ("throws_plugin", 0)
        else:
            sys.exit(f"plugin operation {k} has no default for the tests")
    return out


def modifier_defaults():
    out = {}
    for k in range(1, 201):
        if k in M_SPECIAL_DEFAULTS:
            out[k] = (M_SPECIAL_DEFAULTS[k], 0)
        elif k in M_FALSE:
            out[k] = ("returns_false_taking_two", 0)
        elif k in M_TRUE:
            out[k] = ("returns_true_taking_two", 0)
        elif k in M_RESERVED:
            out[k] = ("throws_modifier", 0)
        else:
            sys.exit(f"modifier operation {k} has no default for the tests")
    return out


def spans(defaults):
    rows, k = [], 1
    while k <= 200:
        what, target = defaults[k]
        last = k
        while last + 1 <= 200 and defaults[last + 1] == (what, target) and target == 0:
            last += 1
        rows.append(f"    {{{k}, {last}, slot_default::{what}, {target}}},")
        k = last + 1
    return "\n".join(rows)


def slot_defaults_header():
    return """#pragma once
// Generated by scripts/gen_interfaces.py: edit the tables there, not this file.
//
// What each of the 400 operations of plugin_interface and modifier_interface
// does by default, for the tests that call every operation by its place in
// the table of virtual operations (tests/plugin/component_test.cpp and the
// Microsoft-ABI checks, tests/msabi/abi_checks.cpp). Plain data: the
// Microsoft-ABI checks have no C++ standard library.

namespace bendwise::testing {

enum class slot_default {
""" + "".join(f"  {name},\n" for name in SLOT_DEFAULTS) + """};

// Operations first ... last (numbered from 1 within their interface) do
// `what`; forwards and forwards_adding_zero pass their arguments on to
// modifier operation `target`.
struct slot_default_span {
  int first, last;
  slot_default what;
  int target;
};

// plugin_interface's operations 1 ... 200.
inline constexpr slot_default_span plugin_defaults[] = {
""" + spans(plugin_defaults()) + """
};

// modifier_interface's operations 1 ... 200.
inline constexpr slot_default_span modifier_defaults[] = {
""" + spans(modifier_defaults()) + """
};

}  // namespace bendwise::testing
"""


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    p = plugin_ops()
    m = modifier_ops()
    plugin_h = HEADER.format(what="plugin_interface: the 200 operations every Ostrel plug-in component offers.") + """#include <stdint.h>

#include "host/shape_class.h"
#include "host/unknown_interface.h"
#include "host/uuid_value.h"

namespace bendwise {

class plugin_interface : public unknown_interface {
 public:
""" + emit(p, "plugin operation") + """
};

}  // namespace bendwise
"""
    fwd = []
    for k, target in P_FORWARD.items():
        fwd.append(f"  // plugin operation {k}: Returns modifier operation {target}'s result for the same arguments.")
        fwd.append(f"  bool plugin_op_{k:03d}(void* a, int32_t b) override {{ return modifier_op_{target:03d}(a, b); }}")
    fwd.append("  // plugin operation 74: Passes its arguments and a fourth 0 to modifier operation 2.")
    fwd.append("  void plugin_op_074(void* a, void* b, int32_t c) override { modifier_op_002(a, b, c, 0); }")
    modifier_h = HEADER.format(what="modifier_interface: a plug-in that adds a modifier command to the host's menu.") + """#include <stdint.h>

#include "host/host_scene.h"
#include "plugin/plugin_interface.h"

namespace bendwise {

class modifier_interface : public plugin_interface {
 public:
""" + emit(m, "modifier operation") + """

  // Plugin operations that a modifier passes on to its own operations.
""" + "\n".join(fwd) + """
};

}  // namespace bendwise
"""
    outputs = {root / "plugin" / "plugin_interface.h": plugin_h, root / "plugin" / "modifier_interface.h": modifier_h,
               root / "tests" / "support" / "slot_defaults.h": slot_defaults_header()}
    if "--check" in sys.argv[1:]:
        stale = [str(path) for path, text in outputs.items() if not path.exists() or path.read_text() != text]
        for path in stale:
            print(f"{path} is not what scripts/gen_interfaces.py makes: run it and commit the result", file=sys.stderr)
        print("interface headers and slot defaults: %s" % ("stale" if stale else "as generated"))
        sys.exit(1 if stale else 0)
    for path, text in outputs.items():
        path.write_text(text)


if __name__ == "__main__":
    main()
