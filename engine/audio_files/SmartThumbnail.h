#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <atomic>

#include "engine/audio_files/AudioFile.h"

namespace quorvalen::engine
{

class Edit;
class AudioFileManager;
class SmartThumbnail;

/** The engine-wide thumbnail cache: up to a number of thumbnails in memory, finished
    thumbnails stored as files so that reopening an edit need not read every audio file. */
class QuorvalenThumbnailCache : public juce::AudioThumbnailCache
{
public:
    QuorvalenThumbnailCache (AudioFileManager&, int maxThumbnailsInMemory);
    ~QuorvalenThumbnailCache() override;

    /** "thumbnail_" + the hash in lower-case hexadecimal + ".thumb", in the owner's edit
        folder when it has an edit, else in the engine's "thumbnails" folder. */
    juce::File getThumbnailFile (SmartThumbnail* owner, juce::int64 hash) const;

    static juce::String getThumbnailFileName (juce::int64 hash);

    void saveNewlyFinishedThumbnail (const juce::AudioThumbnailBase&, juce::int64 hash) override;
    bool loadNewThumb (juce::AudioThumbnailBase&, juce::int64 hash) override;

private:
    AudioFileManager& manager;

    SmartThumbnail* findOwner (const juce::AudioThumbnailBase&) const;
};

/** An audio thumbnail that follows its file: it reloads when the audio file manager
    says the file changed, lets go of the file when asked, follows the progress of a
    proxy job writing the file and repaints its component. Drawing and data are those of
    the wrapped thumbnail. */
class SmartThumbnail : public juce::AudioThumbnailBase,
                       private juce::Timer
{
public:
    SmartThumbnail (Engine&, const AudioFile&, juce::Component& componentToRepaint, Edit*,
                    std::unique_ptr<juce::AudioThumbnailBase> wrappedThumbnail);
    ~SmartThumbnail() override;

    /** While false (main window minimised), thumbnails open no readers. */
    static std::atomic<bool> smartThumbnailsEnabled;

    void audioFileChanged();
    void releaseFile();
    void setFile (const AudioFile&);

    const AudioFile& getAudioFile() const noexcept   { return file; }
    Edit* getEdit() const noexcept                   { return edit; }
    bool isReloadPending() const noexcept            { return reloadPending.load(); }
    bool isProxyInProgress() const noexcept          { return proxyInProgress; }
    float getProgress() const noexcept               { return shownProgress; }
    bool isTimerRunning() const noexcept             { return juce::Timer::isTimerRunning(); }
    int getTimerInterval() const noexcept            { return juce::Timer::getTimerInterval(); }

    /** The class hash of a wrapped thumbnail: a string hash of its run-time type name. */
    static juce::uint64 getClassHash (const juce::AudioThumbnailBase&);

    // The thumbnail interface, forwarded to the wrapped thumbnail.
    void clear() override;
    bool setSource (juce::InputSource*) override;
    void setReader (juce::AudioFormatReader*, juce::int64 hashCode) override;
    bool loadFrom (juce::InputStream&) override;
    void saveTo (juce::OutputStream&) const override;
    int getNumChannels() const noexcept override;
    double getTotalLength() const noexcept override;
    void drawChannel (juce::Graphics&, const juce::Rectangle<int>& area, double startTime, double endTime,
                      int channelNum, float verticalZoomFactor) override;
    void drawChannels (juce::Graphics&, const juce::Rectangle<int>& area, double startTime, double endTime,
                       float verticalZoomFactor) override;
    bool isFullyLoaded() const noexcept override;
    juce::int64 getNumSamplesFinished() const noexcept override;
    float getApproximatePeak() const override;
    void getApproximateMinMax (double startTime, double endTime, int channelIndex, float& minValue, float& maxValue) const noexcept override;
    juce::int64 getHashCode() const override;
    void reset (int numChannels, double sampleRate, juce::int64 totalSamplesInSource) override;
    void addBlock (juce::int64 sampleNumberInSource, const juce::AudioBuffer<float>& newData, int startOffsetInBuffer, int numSamples) override;

    void timerCallback() override;

private:
    AudioFile file;
    Engine& engine;
    Edit* edit;
    std::unique_ptr<juce::AudioThumbnailBase> thumbnail;
    juce::Component& component;
    bool proxyInProgress = false;
    std::atomic<bool> reloadPending { true };
    float shownProgress = 0.0f;

    AudioFileManager& getManager() const;
    void loadThumbnail();

    JUCE_DECLARE_WEAK_REFERENCEABLE (SmartThumbnail)
    JUCE_DECLARE_NON_COPYABLE (SmartThumbnail)
};

} // namespace quorvalen::engine
