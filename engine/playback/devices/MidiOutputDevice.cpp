#include "engine/playback/devices/MidiOutputDevice.h"
#include "engine/playback/devices/DeviceManager.h"

#include "engine/midi/MidiProgramManager.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

namespace
{
    std::atomic<bool> sendControllerOffMessagesFlag { true };
}

MidiOutputDevice::MidiOutputDevice (Engine& e, juce::MidiDeviceInfo info)
    : OutputDevice (e, typeName, info.name, info.identifier),
      deviceInfo (std::move (info))
{
    enabled = true;
    programNames = engine.getMidiProgramManager().getDefaultCustomName();

    auto& storage = engine.getPropertyStorage();

    if (auto xml = storage.getXmlPropertyItem (EngineSetting::midiout, getName()))
    {
        enabled = xml->getBoolAttribute ("enabled", enabled);
        preDelay = xml->getIntAttribute ("preDelay", preDelay.load());
        sendTimecode = xml->getBoolAttribute ("sendTimecode", sendTimecode.load());
        sendMidiClock = xml->getBoolAttribute ("sendMidiClock", sendMidiClock.load());

        if (xml->hasAttribute ("programNames"))
            programNames = xml->getStringAttribute ("programNames");
        else if (getName() == "Microsoft GS Wavetable SW Synth")
            programNames = TRANS ("General MIDI");
    }

    sendControllerOffMessagesFlag = (bool) storage.getProperty (EngineSetting::sendControllerOffMessages, true);
}

MidiOutputDevice::~MidiOutputDevice()
{
    notifyListenersOfDeletion();
    closeDevice();
}

void MidiOutputDevice::saveSettings()
{
    juce::XmlElement xml ("SETTINGS");
    xml.setAttribute ("enabled", enabled ? 1 : 0);
    xml.setAttribute ("preDelay", preDelay.load());
    xml.setAttribute ("sendTimecode", sendTimecode.load() ? 1 : 0);
    xml.setAttribute ("sendMidiClock", sendMidiClock.load() ? 1 : 0);
    xml.setAttribute ("programNames", programNames);
    engine.getPropertyStorage().setXmlPropertyItem (EngineSetting::midiout, getName(), xml);
}

void MidiOutputDevice::setEnabled (bool b)
{
    if (b == enabled)
        return;

    enabled = b;
    saveSettings();
    engine.getDeviceManager().requestMidiRescan();
}

void MidiOutputDevice::setPreDelayMs (int ms)
{
    if (ms == preDelay.load())
        return;

    preDelay = ms;
    changed();
    saveSettings();
}

void MidiOutputDevice::setSendingTimecode (bool b)
{
    if (b != sendTimecode.load())
    {
        sendTimecode = b;
        changed();
        saveSettings();
    }
}

void MidiOutputDevice::setSendingClock (bool b)
{
    if (b != sendMidiClock.load())
    {
        sendMidiClock = b;
        changed();
        saveSettings();
    }
}

void MidiOutputDevice::setProgramNameSet (const juce::String& newSet)
{
    if (newSet == programNames)
        return;

    programNames = newSet;
    changed();

    for (auto* sm : SelectionManager::getAllSelectionManagers())
        sm->markSelectionChanged();
}

bool MidiOutputDevice::isSendingControllerOffMessages() noexcept
{
    return sendControllerOffMessagesFlag.load();
}

void MidiOutputDevice::setSendControllerOffMessages (bool b)
{
    sendControllerOffMessagesFlag = b;
    engine.getPropertyStorage().setProperty (EngineSetting::sendControllerOffMessages, b);
}

juce::String MidiOutputDevice::openDevice()
{
    if (! enabled || outputPort != nullptr)
        return {};

    juce::Logger::writeToLog ("opening MIDI out device: " + getDeviceID() + " (" + getName() + ")");

    if (deviceInfo.identifier.isEmpty())
    {
        outputPort.reset();
        return {};
    }

    outputPort = juce::MidiOutput::openDevice (deviceInfo.identifier);

    if (outputPort == nullptr)
    {
        juce::Logger::writeToLog ("*** ERROR: Failed to open MIDI output " + getName());
        return TRANS ("Couldn't open device");
    }

    return {};
}

void MidiOutputDevice::closeDevice()
{
    saveSettings();

    if (outputPort != nullptr)
    {
        juce::Logger::writeToLog ("closing MIDI output: " + getName());
        outputPort.reset();
    }
}

void MidiOutputDevice::sendMessageNowInternal (const juce::MidiMessage& m)
{
    if (outputPort != nullptr)
        outputPort->sendMessageNow (m);
}

juce::String MidiOutputDevice::getNameForMidiNoteNumber (int note, int midiChannel, bool useSharps) const
{
    if (midiChannel == 10)
        return (note >= 35 && note <= 81) ? TRANS (juce::MidiMessage::getRhythmInstrumentName (note)) : juce::String();

    return juce::MidiMessage::getMidiNoteName (note, useSharps, true, engine.getEngineBehaviour().getMiddleCOctave());
}

//==============================================================================
void MidiTimecodeGenerator::prepare (int framesPerSecond, double offsetSeconds) noexcept
{
    fps = (framesPerSecond == 25 || framesPerSecond == 30) ? framesPerSecond : 24;
    rateCode = fps == 25 ? 1 : (fps == 30 ? 3 : 0);
    offset = offsetSeconds;
    quarterFrameInterval = 1.0 / (4.0 * fps);
    lastPlaying = false;
    lastDragging = false;
    lastTime = 0.0;
}

void MidiTimecodeGenerator::setTime (double editTime) noexcept
{
    // The small bias keeps a time that sits exactly on a frame boundary from
    // rounding down into the previous frame.
    const auto y = std::max (editTime + offset, 0.0) + 5.208333333333334e-7;
    const auto s = static_cast<int> (y);

    frames = static_cast<int> (fps * y) % fps;
    hours = static_cast<int> (y / 3600.0);
    minutes = (s / 60) % 60;
    seconds = s % 60;
}

juce::MidiMessage MidiTimecodeGenerator::createFullFrame() const
{
    const juce::uint8 data[] = { 0xf0, 0x7f, 0x7f, 0x01, 0x01,
                                 (juce::uint8) ((rateCode << 5) + (hours & 0x1f)),
                                 (juce::uint8) minutes, (juce::uint8) seconds, (juce::uint8) frames, 0xf7 };
    return juce::MidiMessage (data, (int) sizeof (data));
}

juce::MidiMessage MidiTimecodeGenerator::createQuarterFrame (int type) const
{
    int value = 0;

    switch (type)
    {
        case 0:  value = frames & 0x0f; break;
        case 1:  value = frames >> 4; break;
        case 2:  value = seconds & 0x0f; break;
        case 3:  value = seconds >> 4; break;
        case 4:  value = minutes & 0x0f; break;
        case 5:  value = minutes >> 4; break;
        case 6:  value = hours & 0x0f; break;
        default: value = ((hours >> 4) & 1) + (rateCode << 1); break;
    }

    return juce::MidiMessage (0xf1, ((type & 7) << 4) + (value & 0x0f));
}

//==============================================================================
double MidiClockGenerator::TempoCursor::getQuarterNotesAt (double time) noexcept
{
    const auto& sections = sequence.getSections();

    if (sections.empty())
        return time * 2.0;

    while (index + 1 < sections.size() && time >= sections[index + 1].startTime)
        ++index;

    while (index > 0 && time < sections[index].startTime)
        --index;

    const auto& s = sections[index];
    return s.ppqAtStart + (time - s.startTime) * s.bpm / 60.0;
}

void MidiClockGenerator::prepare (std::unique_ptr<TempoCursor> newCursor)
{
    std::unique_ptr<TempoCursor> old;

    {
        const std::scoped_lock sl (lock);
        running = false;
        positionPending = true;
        lastBlockStart = -100000.0;
        lastEndPosition = 0.0;
        old = std::exchange (tempoCursor, std::move (newCursor));
    }
}

//==============================================================================
MidiOutputDeviceInstance::MidiOutputDeviceInstance (MidiOutputDevice& d, EditPlaybackContext* c, Edit& e)
    : OutputDeviceInstance (d), device (d), context (c), edit (e)
{
}

MidiOutputDeviceInstance::~MidiOutputDeviceInstance() = default;

void MidiOutputDeviceInstance::prepareSyncGenerators (double outputSampleRate)
{
    sampleRate = outputSampleRate;

    const auto format = edit.timecodeFormat.get().type;
    const int fps = format == TimecodeType::fps25 ? 25 : (format == TimecodeType::fps30 ? 30 : 24);

    timecode.prepare (fps, edit.midiTimecodeOffset.get().inSeconds());
    clock.prepare (std::make_unique<MidiClockGenerator::TempoCursor> (edit.getTempoSequence().getInternalSequence()));

    // Room for the sync messages and a busy block of track MIDI, so that adding them
    // on the audio thread does not grow the array.
    pendingMidi.reserve (1024);

    isPrepared = true;
    syncActive = true;
}

void MidiOutputDeviceInstance::add (const juce::MidiMessage& m, double editTime)
{
    pendingMidi.addMidiMessage (m, editTime, 0);
}

void MidiOutputDeviceInstance::addMessages (const graph::MidiMessageArray& routedMidi, const MidiOutputBlockInfo& block)
{
    addMessages (routedMidi, block, juce::Time::getMillisecondCounter());
}

void MidiOutputDeviceInstance::addMessages (const graph::MidiMessageArray& routedMidi, const MidiOutputBlockInfo& block,
                                            juce::uint32 nowMs)
{
    if (syncActive.load())
    {
        if (device.isSendingTimecode())
            addTimecode (block, nowMs);

        if (device.isSendingClock() || device.isClockRequestedByController())
            addClock (block);
    }

    if (! routedMidi.isEmpty() || routedMidi.isAllNotesOff)
    {
        pendingMidi.mergeFromWithOffset (routedMidi, block.editTime.getStart().inSeconds() + device.getPreDelayMs() / 1000.0);
        sortPendingByTime();
    }
}

void MidiOutputDeviceInstance::addTimecode (const MidiOutputBlockInfo& block, juce::uint32 nowMs)
{
    const auto start = block.editTime.getStart().inSeconds();
    const auto end = block.editTime.getEnd().inSeconds();

    auto refTime = start;
    auto refEnd = end;

    if (! block.isPlaying || block.isDragging)
    {
        refTime = block.transportPosition;
        refEnd = end - start + refTime;
    }

    auto& tc = timecode;

    if (block.isPlaying != tc.lastPlaying || block.isDragging != tc.lastDragging)
    {
        tc.lastPlaying = block.isPlaying;
        tc.lastDragging = block.isDragging;
        tc.setTime (refTime);
        add (tc.createFullFrame(), start);
        tc.lastFullFrameMs = nowMs;
        return;
    }

    if (refTime == tc.lastTime)
        return;

    tc.lastTime = refTime;

    if (block.isDragging)
    {
        if (nowMs - tc.lastFullFrameMs > 50)
        {
            tc.setTime (refTime);
            add (tc.createFullFrame(), start);
            tc.lastFullFrameMs = nowMs;
        }

        return;
    }

    const auto q = tc.quarterFrameInterval;
    auto k = static_cast<juce::int64> (std::floor (refTime / q));
    auto u = static_cast<double> (k) * q;

    while (u < refEnd)
    {
        if (u >= refTime)
        {
            tc.setTime (u);
            add (tc.createQuarterFrame (static_cast<int> (k & 7)), start + (u - refTime));
        }

        u += q;
        ++k;
    }
}

void MidiOutputDeviceInstance::addClock (const MidiOutputBlockInfo& block)
{
    const auto start = block.editTime.getStart().inSeconds();
    const auto end = block.editTime.getEnd().inSeconds();
    auto& c = clock;

    // The cursor is only replaced before playback; a block that meets a replacement
    // in progress goes without clock rather than wait.
    std::unique_lock sl (c.lock, std::try_to_lock);

    if (! sl.owns_lock())
        return;

    if (block.isPlaying)
    {
        const bool hasCursor = c.tempoCursor != nullptr;

        if (c.running != hasCursor)
        {
            c.running = hasCursor;
            c.positionPending = true;

            if (! hasCursor)
            {
                add (juce::MidiMessage::midiStop(), start);
                return;
            }
        }
        else if (! hasCursor)
        {
            return;
        }

        const auto p0 = c.tempoCursor->getQuarterNotesAt (start);
        const auto p1 = c.tempoCursor->getQuarterNotesAt (end);

        if (std::abs (p1 - c.lastEndPosition) > 0.4 || c.lastBlockStart > start)
            c.positionPending = true;

        c.lastEndPosition = p1;
        c.lastBlockStart = start;

        const auto c0 = 24.0 * p0, c1 = 24.0 * p1;

        for (auto i = static_cast<juce::int64> (std::floor (c0 + 0.999999)); (double) i < c1; ++i)
        {
            if (i % 24 == 0 && c.positionPending)
            {
                add (juce::MidiMessage::songPositionPointer (static_cast<int> (i / 6)), start);
                add (i == 0 || block.isRecording ? juce::MidiMessage::midiStart() : juce::MidiMessage::midiContinue(), start);
                c.positionPending = false;
            }
            else if (c.positionPending)
            {
                continue;
            }

            add (juce::MidiMessage::midiClock(), start + ((double) i - c0) * (end - start) / (c1 - c0));
        }

        return;
    }

    if (c.running)
    {
        c.running = false;
        c.positionPending = true;
        add (juce::MidiMessage::midiStop(), start);
    }
}

void MidiOutputDeviceInstance::sortPendingByTime() noexcept
{
    // An insertion sort: stable, in place, and fast on the nearly sorted arrays that
    // merging a block into the pending messages gives.
    auto first = pendingMidi.begin();
    auto last = pendingMidi.end();

    for (auto it = first; it != last; ++it)
    {
        const auto pos = std::upper_bound (first, it, *it, [] (const graph::SourcedMidiMessage& a, const graph::SourcedMidiMessage& b)
                                           { return a.getTimeStamp() < b.getTimeStamp(); });
        std::rotate (pos, it, it + 1);
    }
}

} // namespace quorvalen::engine
