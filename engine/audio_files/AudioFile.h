#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "core/Time.h"
#include "engine/audio_files/LoopInfo.h"

namespace quorvalen::engine
{

class Engine;
class AudioFile;

/** What is known about the audio contents of one file: its format, rate, length,
    channels, bit depth, metadata, loop metadata and the modification time at which
    these facts were read. A plain value; a copy never changes when the file does. */
struct AudioFileInfo
{
    /** The info of a null or unreadable file: nothing parsed, every number 0. */
    explicit AudioFileInfo (Engine&);

    AudioFileInfo (const AudioFileInfo&) = default;
    AudioFileInfo& operator= (const AudioFileInfo&) = default;

    /** Reads the info from disk through the first read format that opens the file.
        Only the audio file manager calls this; everyone else uses AudioFile::getInfo. */
    static AudioFileInfo readFromFile (const AudioFile&);

    /** Fills the info from a reader that the given format opened on the file. */
    static AudioFileInfo fromReader (const AudioFile&, juce::AudioFormatReader&, juce::AudioFormat*);

    /** One or two lines describing the file for browsers and previews; empty when the
        sample rate is unknown. */
    juce::String getDescription() const;

    Engine* engine = nullptr;
    bool parsedOk = false;
    juce::int64 hashCode = 0;
    juce::AudioFormat* format = nullptr;
    double sampleRate = 0.0;
    juce::int64 lengthInSamples = 0;
    int numChannels = 0;
    int bitsPerSample = 0;
    bool isFloatingPoint = false;
    bool needsDecodedProxy = false;
    juce::StringPairArray metadata { false };
    juce::Time fileModificationTime;
    LoopInfo loopInfo;
};

/** Names an audio file on disk for the engine. Cheap to copy; two AudioFiles are the
    same file exactly when their paths are equal. The 64-bit path hash is computed once
    and used to find the file quickly in the engine's tables. */
class AudioFile
{
public:
    AudioFile() = default;
    AudioFile (Engine&, const juce::File&);

    AudioFile (const AudioFile&) = default;
    AudioFile& operator= (const AudioFile&) = default;

    const juce::File& getFile() const noexcept     { return file; }
    juce::int64 getHash() const noexcept           { return hash; }
    Engine& getEngine() const noexcept             { jassert (engine != nullptr); return *engine; }
    Engine* getEnginePointer() const noexcept      { return engine; }
    bool isNull() const noexcept                   { return file.getFullPathName().isEmpty(); }

    /** Equal hashes only narrow the search: the paths decide. */
    bool operator== (const AudioFile& other) const noexcept
    {
        return hash == other.hash && file.getFullPathName() == other.file.getFullPathName();
    }

    bool operator!= (const AudioFile& other) const noexcept   { return ! operator== (other); }

    /** A snapshot of the file's info from the engine's audio file manager (read from
        disk the first time the file is asked for). */
    AudioFileInfo getInfo() const;

    double getSampleRate() const;
    juce::int64 getLengthInSamples() const;
    core::TimeDuration getLength() const;
    int getNumChannels() const;
    int getBitsPerSample() const;
    bool isFloatingPoint() const;
    juce::StringPairArray getMetadata() const;
    juce::AudioFormat* getFormat() const;

    /** Deletes the file after its readers and thumbnails have let go of it, and queues a
        change check so that its cached info catches up. True when the file is gone. */
    bool deleteFile() const;

    /** As deleteFile, moving the file to the trash instead. */
    bool moveToTrash() const;

    /** Deletes every file; true only when all were deleted (an empty list gives true). */
    static bool deleteFiles (Engine&, const juce::Array<juce::File>&);

    /** The file's modification time in milliseconds (0 when it is missing), read at
        the file system's full precision: a file rewritten within the same second must
        still count as changed. */
    static juce::int64 getModificationTimeMs (const juce::File&);

    /** The path hash: h = h * 101 + c over the path's code points, wrapping in 64 bits. */
    static juce::int64 hashPath (const juce::String& path) noexcept;

private:
    Engine* engine = nullptr;
    juce::File file;
    juce::int64 hash = 0;

    bool removeFile (bool toTrash) const;
};

} // namespace quorvalen::engine
