// "Neon Transit": the demo song, synthesised straight onto the four tape tracks.
#pragma once

namespace qob
{

class Engine;

// Renders sixteen bars at 112 BPM onto an empty tape and sets the loop and tempo to match.
// False, and nothing changed, when the engine is not prepared or any track holds audio.
bool loadDemo (Engine& engine);

} // namespace qob
