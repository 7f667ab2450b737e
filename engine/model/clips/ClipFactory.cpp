#include "engine/model/clips/ArrangerClip.h"
#include "engine/model/clips/Clip.h"
#include "engine/model/clips/WaveAudioClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"

namespace quorvalen::engine
{

namespace
{
    /** The tag a node makes a clip of: its own, or for a legacy CLIP node the tag of
        the kind its type text names (empty when that is no clip kind). */
    juce::Identifier getClipTag (const juce::ValueTree& v)
    {
        if (v.getType().toString() == "CLIP")
            return TrackItem::clipTypeToXMLType (TrackItem::stringToType (v.getProperty (IDs::type).toString()));

        return v.getType();
    }

    Clip::Ptr constructClip (const juce::Identifier& tag, const juce::ValueTree& v, EditItemID id, ClipOwner& owner)
    {
        if (tag == IDs::ARRANGERCLIP)   return new ArrangerClip (v, id, owner);
        if (tag == IDs::AUDIOCLIP)      return new WaveAudioClip (v, id, owner);
        return {};
    }
}

Clip::Ptr createClipForState (const juce::ValueTree& v, ClipOwner& owner)
{
    auto& edit = owner.getOwnerEdit();
    const auto id = EditItemID::readOrCreateNewID (edit, v);

    if (auto found = edit.clipRegistry.find (id); found != edit.clipRegistry.end() && found->second != nullptr)
        return found->second;

    const auto tag = getClipTag (v);

    if (tag.isNull())
        return {};

    auto clip = constructClip (tag, v, id, owner);

    if (clip != nullptr)
    {
        clip->initialise();
        clip->Selectable::changed();
        clip->cancelPendingChange();
    }

    return clip;
}

} // namespace quorvalen::engine
