# Compiles the JUCE modules exactly once, into the static library `quorvalen_juce`,
# which every other target links. The module targets from the JUCE package are
# interface libraries that carry their sources, so they are linked privately here
# and only their include paths, definitions and link requirements are passed on.

find_package(JUCE 7.0.5 EXACT CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian strips JUCE's bundled codecs: these come from the system.
pkg_check_modules(QV_CODECS REQUIRED IMPORTED_TARGET
    flac vorbisenc vorbisfile vorbis ogg libpng libjpeg zlib)
pkg_check_modules(QV_LINUX REQUIRED IMPORTED_TARGET
    alsa freetype2 fontconfig libcurl)

set(QUORVALEN_JUCE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_cryptography
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_dsp
    juce::juce_osc
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_opengl)

add_library(quorvalen_juce STATIC)
add_library(quorvalen::juce ALIAS quorvalen_juce)

target_link_libraries(quorvalen_juce
    PRIVATE
        ${QUORVALEN_JUCE_MODULES}
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::QV_CODECS
        PkgConfig::QV_LINUX)

set(QUORVALEN_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_AU=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_ARA=0
    JUCE_ALSA=1
    JUCE_JACK=1
    JUCE_UNIT_TESTS=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_compile_definitions(quorvalen_juce PUBLIC ${QUORVALEN_JUCE_DEFINITIONS})

foreach(module IN LISTS QUORVALEN_JUCE_MODULES)
    target_include_directories(quorvalen_juce SYSTEM INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(quorvalen_juce INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()

# The module sources are large third-party code: no warnings from them.
target_compile_options(quorvalen_juce PRIVATE -w)
