// Qt Quick Controls keep the dialogs' icon images in Qt's own pixmap cache,
// which Qt leaves to the process's end, after the leak check, and Qt's ffmpeg
// media plugin never frees some of its own. Only full stacks reach the Qt
// frames that name them.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:QQuickIconImage\n"
           "leak:QSGRenderContext::textureForFactory\n";
}
#endif
