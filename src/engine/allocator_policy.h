#pragma once

// Process-wide allocator policy for programs that synthesize: every layer
// returns fresh matrices of up to tens of megabytes, which glibc would map,
// zero and unmap each time (more than half the decoder's time). Kept in the
// heap, the same pages serve layer after layer; the peak stays the same.
// The heap's first gigabyte (address space, not memory) is also marked for
// 2 MB pages, so reading the model and building the layers take a fraction
// of the page faults. A program calls it once at start; a library never
// changes its host's policy.
void tts_keep_freed_memory();
