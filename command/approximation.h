#pragma once
// The approximation command: what the plug-in's component runs when the user
// picks its menu entry.
#include "host/host_scene.h"
#include "host/host_services.h"
#include "host/uuid_value.h"

namespace bendwise {

// Runs the command on the scene's first active shape: asks for a segment
// count, stores it on the shape under stream_key, fits the line's points and
// adds the curve as a new line object. Returns true when it completed, when
// the shape was not a usable line, or when the user cancelled; false when
// anything failed (no exception escapes). services is borrowed. Every host
// reference and buffer of the run is released before it returns.
bool run_approximation(host_services* services, host_scene* scene, const uuid_value& stream_key);

}  // namespace bendwise
