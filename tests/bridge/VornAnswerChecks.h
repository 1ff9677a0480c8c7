// Properties every bridge answer must keep, whatever bytes the bridge sends. Shared by the
// answer fuzzer and the suite, which replays the fuzzer's kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn_answer_checks
{

/*  input: one selector byte, then the raw answer (status line, headers, body). The selector
    picks how the answer arrives (piece size) and how the caller reads it (read size).
    The answer goes through the stream's decoding and through the client's reading of an api
    answer; the result is empty when every property held, or names the one that broke. */
std::string check (const uint8_t* input, size_t size);

} // namespace vorn_answer_checks
