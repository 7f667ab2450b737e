#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace quorvalen::engine
{

class ARADocumentController;
class AudioClipBase;
class Edit;

//==============================================================================
/** One note that an analysis plug-in found in a clip's audio. Times are in seconds
    from the start of the clip's source, as the plug-in reports them. */
struct ARAAnalysedNote
{
    int noteNumber = 60;
    double volume = 1.0;        // 0 ... 1
    double startTime = 0.0;
    double duration = 0.0;
};

//==============================================================================
/** Plays and analyses one audio clip through an analysis (ARA) plug-in. */
class ARAClipPlayer
{
public:
    virtual ~ARAClipPlayer() = default;

    /** Refreshes what the plug-in knows of the clip after the clip changed. */
    virtual void updateContent() = 0;

    /** Whether the plug-in is still analysing the clip's audio. */
    virtual bool isAnalysing() = 0;

    /** The notes the analysis found, in the plug-in's order. */
    virtual std::vector<ARAAnalysedNote> getAnalysedNotes() = 0;
};

//==============================================================================
/**
    The engine's access to analysis (ARA) plug-ins: which of them are installed and
    how a player is set up for a clip.

    No ARA SDK exists on this platform, so the default host finds no plug-in and
    creates no player; every caller then takes its "not available" path. Tests
    install a host of their own with ScopedARAHost.
*/
class ARAHost
{
public:
    virtual ~ARAHost() = default;

    /** The installed plug-ins that can analyse audio clips (Melodyne and the like). */
    virtual juce::Array<juce::PluginDescription> findMelodynePlugins() = 0;

    /** A player for the clip, or none when no plug-in could be set up. */
    virtual std::unique_ptr<ARAClipPlayer> createPlayer (Edit&, AudioClipBase&) = 0;

    /** The document controller of a new plug-in instance for an edit's ARA
        document, bound to it; none when no plug-in could be loaded or bound. */
    virtual std::unique_ptr<ARADocumentController> createDocumentController (Edit&, const juce::String& documentName);

    /** The host in use: the installed one, else the default host. Message thread. */
    static ARAHost& get();
};

/** Installs a host for its lifetime and restores the previous one afterwards. */
class ScopedARAHost
{
public:
    explicit ScopedARAHost (ARAHost&);
    ~ScopedARAHost();

private:
    ARAHost* previous = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScopedARAHost)
};

} // namespace quorvalen::engine
