#include "MidiEngine.h"
namespace lum { MidiEngine::MidiEngine() noexcept = default; }
