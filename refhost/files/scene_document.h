#pragma once
// The scene document: JSON of this form (every key but "format" and
// "version" may be left out):
//
//   { "format": "bendwise-scene", "version": 1,
//     "scene_matrix": [16 numbers, row by row], "active": [0],
//     "shapes": [ { "name": "outline", "kind": 4,
//                   "shape_matrix": [16], "parent_matrix": [16],
//                   "points": [[x,y,z], ...],
//                   "in_handles": [null or [x,y,z], ...], "out_handles": [...],
//                   "handle_flags": [true, ...],
//                   "streams": [ { "key": "0A2C8F87-A7D2-4CA3-908F-7B25C2BCBB85",
//                                  "label": "bendwise",
//                                  "values": [ {"float": 1.0}, {"int": 7} ] } ] } ] }
//
// Omitted matrices are the identity, an omitted "active" selects shape 0,
// omitted handles and flags are absent. Two keys the host adds only when they
// carry something: "members" (a part's member count) and a stream's
// "identifiers" (its three further identifiers, when not all the host's base id).
// Unknown keys are errors, so a misspelt key is never silently dropped. A
// "fits" member (the program's report of the runs that made the document) is
// read past: it describes the document, it is not part of the scene.
#include <string>
#include <string_view>

#include "refhost/host/scene_data.h"

namespace bendwise {

// Returns the scene; throws file_error ("FILE:LINE: ...") for malformed JSON or
// a document of another shape: a missing or wrong format or version, a value of
// the wrong type, a number that is not a finite 32-bit float, handle or flag
// lists whose length differs from the points', an active index naming no
// shape, a repeated key.
scene_data read_scene_document(std::string_view text, const std::string& file);
scene_data read_scene_document_file(const std::string& path);

// Returns the document text; every float is written so that it reads back to
// the same bits. Throws std::domain_error when a value is not finite (JSON has
// no NaN or infinity) or an active index names no shape.
// fits, when not empty, is JSON text written as the document's "fits" member.
std::string write_scene_document(const scene_data& scene, const std::string& fits = std::string());

}  // namespace bendwise
