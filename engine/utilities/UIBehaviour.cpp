#include "engine/utilities/UIBehaviour.h"
#include "engine/utilities/BackgroundJobManager.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/playback/TransportControl.h"
#include "engine/plugins/Plugin.h"
#include "engine/project/Project.h"
#include "core/VariantConverters.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace quorvalen::engine
{

juce::ReferenceCountedObjectPtr<Project> UIBehaviour::getFocusedProject()                    { return {}; }
juce::ReferenceCountedObjectPtr<Plugin> UIBehaviour::getPluginFromBrowserDrag (int, Edit&)    { return {}; }

namespace
{
    TimePosition readTransportTime (const Edit& edit, const juce::Identifier& property)
    {
        const auto transport = edit.state.getChildWithName (IDs::TRANSPORT);
        return juce::VariantConverter<TimePosition>::fromVar (transport[property]);
    }
}

TimePosition UIBehaviour::getEditingPosition (Edit& edit)
{
    if (auto* transport = edit.getTransport())
        return transport->getPosition();

    return readTransportTime (edit, IDs::position);
}

TimeRange UIBehaviour::getEditingRange (Edit& edit)
{
    if (auto* transport = edit.getTransport())
        return transport->getLoopRange();

    const auto a = readTransportTime (edit, IDs::loopPoint1);
    const auto b = readTransportTime (edit, IDs::loopPoint2);
    return { std::min (a, b), std::max (a, b) };
}

std::unique_ptr<juce::AudioThumbnailBase> UIBehaviour::createAudioThumbnail (int sourceSamplesPerThumbnailSample,
                                                                              juce::AudioFormatManager& formatManager,
                                                                              juce::AudioThumbnailCache& cache)
{
    return std::make_unique<juce::AudioThumbnail> (sourceSamplesPerThumbnailSample, formatManager, cache);
}

void UIBehaviour::showWarningAlert (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, {});
}

bool UIBehaviour::showOkCancelAlertBox (const juce::String& title, const juce::String& message,
                                        const juce::String& ok, const juce::String& cancel)
{
    return juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, title, message, ok, cancel);
}

int UIBehaviour::showYesNoCancelAlertBox (const juce::String& title, const juce::String& message,
                                          const juce::String& yes, const juce::String& no, const juce::String& cancel)
{
    return juce::AlertWindow::showYesNoCancelBox (juce::MessageBoxIconType::QuestionIcon, title, message, yes, no, cancel);
}

juce::File UIBehaviour::browseForFileToSave (const juce::String& title, const juce::File& startingFile,
                                             const juce::String& filePatterns)
{
    juce::FileChooser chooser (title, startingFile, filePatterns, true);

    if (! chooser.browseForFileToSave (false))
        return {};

    return chooser.getResult();
}

void UIBehaviour::showBubbleMessage (const juce::String& message)
{
    auto* target = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();

    if (target == nullptr)
        return;

    // The bubble deletes itself when it has faded out (after 2 s or the next click).
    auto* bubble = new juce::BubbleMessageComponent (150);
    bubble->addToDesktop (0);

    juce::AttributedString text;
    text.append (message);
    bubble->showAt (target, text, 2000, true, true);
}

void UIBehaviour::showWarningMessage (const juce::String& message)
{
    showBubbleMessage (message);
}

void UIBehaviour::runTaskWithProgressBar (ThreadPoolJobWithProgress& task)
{
    while (task.runJob() == juce::ThreadPoolJob::jobNeedsRunningAgain)
    {}
}

} // namespace quorvalen::engine
