#include "engine/model/edit/EditChangeTimers.h"
#include "engine/plugins/Plugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvalen::engine
{

Edit::UndoTransactionTimer::UndoTransactionTimer (Edit& e)
    : edit (e)
{
    // Listening starts on the next message-loop turn, so that the changes the edit's
    // construction made are not taken for a user's edit.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->hasStopMessageBeenSent())
        return;

    juce::WeakReference<UndoTransactionTimer> weakThis (this);

    juce::MessageManager::callAsync ([weakThis]
    {
        if (auto* t = weakThis.get())
        {
            t->edit.getUndoManager().addChangeListener (t);
            t->listening = true;
        }
    });
}

Edit::UndoTransactionTimer::~UndoTransactionTimer()
{
    stopTimer();
    edit.getUndoManager().removeChangeListener (this);
    masterReference.clear();
}

void Edit::UndoTransactionTimer::changeListenerCallback (juce::ChangeBroadcaster*)
{
    edit.markAsChanged();
    startTimer (350);
}

void Edit::UndoTransactionTimer::timerCallback()
{
    // An inhibitor or a mouse gesture keeps the transaction open; check again later.
    if (edit.getUndoTransactionInhibitorCount() > 0
         || juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return;

    stopTimer();
    edit.getUndoManager().beginNewTransaction();
}

void Edit::EditChangeResetterTimer::timerCallback()
{
    stopTimer();
    edit.clearModifiedFlag();

    // Last step: the edit's pointer to this timer goes, and with it the timer.
    edit.editChangeResetterTimer.reset();
}

//==============================================================================
void Edit::MirroredPluginUpdateTimer::pluginChanged (Plugin& p)
{
    const juce::WeakReference<Selectable> ref (&p);

    if (! pendingPlugins.contains (ref))
        pendingPlugins.add (ref);

    startTimer (500);
}

void Edit::MirroredPluginUpdateTimer::timerCallback()
{
    if (edit.isLoading())
        return;

    stopTimer();

    // Taken out first: a mirror update may make plug-ins report changes again.
    auto pending = std::move (pendingPlugins);
    pendingPlugins = {};

    for (auto& ref : pending)
        if (auto* p = dynamic_cast<Plugin*> (ref.get()))
            edit.sendMirrorUpdateToAllPlugins (*p);
}

} // namespace quorvalen::engine
