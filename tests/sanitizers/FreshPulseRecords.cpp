// Under AddressSanitizer only: libpulse recycles no record, so that a leak report names the code
// that really leaked. libpulse keeps the records it frees (operations, reply slots, packets, tag
// structures) on free lists of its own and hands them to the next user on any thread: a record
// leaked by one user would be reported with the allocation stack of whoever took it first, and
// a kept record's stale pointers would make a leaked one look reachable. An empty list only means
// a fresh allocation, and a full one that the record is freed at once.
#if defined(__SANITIZE_ADDRESS__)

extern "C" void* pa_flist_pop(void*)
{
    return nullptr;
}

extern "C" int pa_flist_push(void*, void*)
{
    return -1;
}

#endif
