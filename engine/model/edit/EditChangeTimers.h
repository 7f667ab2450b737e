#pragma once

#include "engine/model/edit/Edit.h"

#include <juce_events/juce_events.h>

namespace quorvalen::engine
{

/** Runs the frozen-track update on the next message-loop turn, once however often
    it is triggered before then. */
class Edit::FrozenTrackCallback : public juce::AsyncUpdater
{
public:
    explicit FrozenTrackCallback (Edit& e) : edit (e) {}
    ~FrozenTrackCallback() override    { cancelPendingUpdate(); }
    void handleAsyncUpdate() override  { edit.updateFrozenTracks(); }

private:
    Edit& edit;
};

/** Collects the plug-ins that announced a change, once each, and 500 ms after the
    last report offers each one still alive to the plug-ins that may mirror it. */
class Edit::MirroredPluginUpdateTimer : public juce::Timer
{
public:
    explicit MirroredPluginUpdateTimer (Edit& e) : edit (e) {}
    ~MirroredPluginUpdateTimer() override  { stopTimer(); }

    void pluginChanged (Plugin&);
    void timerCallback() override;

private:
    Edit& edit;
    juce::Array<juce::WeakReference<Selectable>> pendingPlugins;
};

/** Marks the edit changed 500 ms after the last plug-in change it was told of. */
class Edit::PluginChangeTimer : public juce::Timer
{
public:
    explicit PluginChangeTimer (Edit& e) : edit (e) {}
    ~PluginChangeTimer() override  { stopTimer(); }
    void timerCallback() override;

private:
    Edit& edit;
};

/** Groups undoable changes into transactions by time: every undo-manager change
    marks the edit changed and restarts a 350 ms countdown; when it runs out (and no
    inhibitor or held mouse button keeps it open) a new transaction begins. */
class Edit::UndoTransactionTimer : public juce::Timer,
                                   public juce::ChangeListener
{
public:
    /** Starts listening to the undo manager on the next message-loop turn. */
    explicit UndoTransactionTimer (Edit&);
    ~UndoTransactionTimer() override;

    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    bool isListening() const noexcept  { return listening; }

private:
    Edit& edit;
    bool listening = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UndoTransactionTimer)
};

/** Clears the changed flag once, 200 ms after loading, so that an edit starts out
    unchanged although loading made undoable changes. */
class Edit::EditChangeResetterTimer : public juce::Timer
{
public:
    explicit EditChangeResetterTimer (Edit& e) : edit (e)  { startTimer (200); }
    ~EditChangeResetterTimer() override                   { stopTimer(); }
    void timerCallback() override;

private:
    Edit& edit;
};

} // namespace quorvalen::engine
