#pragma once
// Upload chunks pass through the event loop as buffers of a MiB or more, a
// thousand of them for a 1 GiB file. By default the C library maps each such
// buffer freshly from the kernel and unmaps it when freed, so every chunk pays
// for hundreds of page faults on the loop's thread, which showed as stalls of
// 50 ms and more. Serving them from the heap instead reuses the same memory
// chunk after chunk; the heap still shrinks once a large enough stretch at its
// end is free. Call once, first thing in main(); does nothing where the C
// library offers no such setting.
void tuneAllocatorForLargeBuffers();
