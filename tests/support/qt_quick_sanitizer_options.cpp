// Qt Quick keeps some icon textures in caches it leaves to the process's
// end, after the leak check. Only stacks unwound through Qt's own frames
// (built without frame pointers) reach the frames that name them, and that
// slow unwinding of every allocation and free is what these programs spend
// most on: six frames reach Qt's, twelve keep a margin. For deeper stacks:
// ASAN_OPTIONS=malloc_context_size=30.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0:malloc_context_size=12";
}

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:QQuickIconImage\n"
           "leak:QSGRenderContext::textureForFactory\n";
}
#endif
