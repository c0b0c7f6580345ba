#pragma once
// Sound files for content fixtures.

#include <string>

namespace testsupport {

// A mono 16-bit PCM WAV file of silence.
std::string SilentWav(int samples, int rate = 8000);

}  // namespace testsupport
