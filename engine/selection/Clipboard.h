#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "engine/selection/Selectable.h"

#include <memory>
#include <vector>

namespace quorvalen::engine
{

class Plugin;

/** The process-wide clipboard: holds at most one item of content and tells its
    broadcaster's listeners whenever the content is replaced or cleared.
    Used on the message thread.
*/
class Clipboard : private juce::DeletedAtShutdown
{
public:
    /** The base of every kind of clipboard content. Content objects hold copies of
        the copied material and do not change after construction. */
    class ContentType
    {
    public:
        virtual ~ContentType() = default;
    };

    /** Copies of plug-in states, with the racks that copied rack instances play. */
    class Plugins : public ContentType
    {
    public:
        /** Copies each plug-in's state (flushing pending changes first), in order. */
        explicit Plugins (const juce::ReferenceCountedArray<Plugin>&);

        struct RackTypeSource
        {
            juce::WeakReference<Selectable> sourceEdit;
            juce::ValueTree rackTypeState;
        };

        std::vector<juce::ValueTree> pluginStates;
        std::vector<RackTypeSource> rackTypes;
    };

    /** The one clipboard, created on first use; null only when called again from
        inside its own construction. */
    static Clipboard* getInstance();

    ~Clipboard() override;

    /** Takes ownership and replaces the content; setting the current content again
        does nothing. */
    void setContent (std::unique_ptr<ContentType> newContent);

    /** Deletes the content, if any. */
    void clear();

    const ContentType* getContent() const noexcept   { return content.get(); }
    bool isEmpty() const noexcept                    { return content == nullptr; }

    template <typename ContentClass>
    const ContentClass* getContentWithType() const noexcept
    {
        return dynamic_cast<const ContentClass*> (content.get());
    }

    juce::ChangeBroadcaster broadcaster;

private:
    Clipboard() = default;

    std::unique_ptr<ContentType> content;

    JUCE_DECLARE_NON_COPYABLE (Clipboard)
};

} // namespace quorvalen::engine
