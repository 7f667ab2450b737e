#include "engine/model/clips/WarpTimeManager.h"

#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/clips/ClipManagerRegistries.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/ValueTreeObjectList.h"

namespace quorvalen::engine
{

WarpMarker::WarpMarker (const juce::ValueTree& v)
    : state (v)
{
    sourceTime.referTo (state, IDs::sourceTime, nullptr);
    warpTime.referTo (state, IDs::warpTime, nullptr);
}

//==============================================================================
struct WarpTimeManager::WarpMarkerList : public ValueTreeObjectList<WarpMarker>
{
    explicit WarpMarkerList (const juce::ValueTree& v)
        : ValueTreeObjectList<WarpMarker> (v)
    {
        rebuildObjects();
    }

    ~WarpMarkerList() override
    {
        freeObjects();
    }

    bool acceptsChild (const juce::ValueTree& v) const override     { return v.hasType (IDs::WARPMARKER); }
    WarpMarker* createNewObject (const juce::ValueTree& v) override { return new WarpMarker (v); }
    void deleteObject (WarpMarker* m) override                      { delete m; }
    void newObjectAdded (WarpMarker*) override                      {}
    void objectRemoved (WarpMarker*) override                       {}
    void objectOrderChanged() override                              {}
};

namespace
{
    juce::ValueTree getOrCreateChild (juce::ValueTree parent, const juce::Identifier& type, juce::UndoManager* um)
    {
        auto v = parent.getChildWithName (type);

        if (! v.isValid())
        {
            v = juce::ValueTree (type);
            parent.appendChild (v, um);
        }

        return v;
    }
}

//==============================================================================
WarpTimeManager::WarpTimeManager (AudioClipBase& c)
    : edit (c.edit), clip (&c),
      state (getOrCreateChild (c.state, IDs::WARPTIME, &c.edit.getUndoManager()))
{
    markers = std::make_unique<WarpMarkerList> (getOrCreateChild (state, IDs::WARPMARKERS, &edit.getUndoManager()));

    if (markers->getObjects().isEmpty())
        addDefaultMarkers (getSourceLength());

    edit.engine.getWarpTimeManagerRegistry().add (this);
}

WarpTimeManager::~WarpTimeManager()
{
    edit.engine.getWarpTimeManagerRegistry().remove (this);
}

AudioFile WarpTimeManager::getSourceFile() const
{
    // The markers pin times of the audio before it is warped: while the clip plays
    // its warped render, that is still the unrendered file.
    return AudioFile (edit.engine, clip->getUnrenderedFile());
}

double WarpTimeManager::getSourceLength() const
{
    return getSourceFile().getLength().inSeconds();
}

const juce::Array<WarpMarker*>& WarpTimeManager::getMarkers() const
{
    return markers->getObjects();
}

void WarpTimeManager::addDefaultMarkers (double sourceLength)
{
    insertMarker (0.0, 0.0);
    insertMarker (sourceLength, sourceLength);

    if (sourceLength > 0.0)
        state.setProperty (IDs::warpEndMarkerTime, sourceLength, &edit.getUndoManager());
}

int WarpTimeManager::insertMarker (double sourceTime, double newWarpTime)
{
    const auto& list = getMarkers();
    int index = list.size();

    for (int i = 0; i < list.size(); ++i)
    {
        if (! (list[i]->warpTime.get() < newWarpTime))
        {
            index = i;
            break;
        }
    }

    juce::ValueTree v (IDs::WARPMARKER);
    v.setProperty (IDs::sourceTime, sourceTime, nullptr);
    v.setProperty (IDs::warpTime, newWarpTime, nullptr);
    juce::ValueTree parent (markers->getParent());
    parent.addChild (v, index, &edit.getUndoManager());
    return index;
}

double WarpTimeManager::moveMarker (int index, double t)
{
    const auto& list = getMarkers();

    if (! juce::isPositiveAndBelow (index, list.size()))
        return t;

    constexpr double minRatio = 0.10001, maxRatio = 19.9999;
    auto& m = *list[index];

    if (index > 0)
    {
        auto& p = *list[index - 1];
        const auto span = m.sourceTime.get() - p.sourceTime.get();
        const auto ratio = (t - p.warpTime.get()) / span;

        if (ratio < minRatio)       t = p.warpTime.get() + minRatio * span;
        else if (ratio > maxRatio)  t = p.warpTime.get() + maxRatio * span;
    }

    if (index < list.size() - 1)
    {
        auto& n = *list[index + 1];
        const auto span = n.sourceTime.get() - m.sourceTime.get();
        const auto ratio = (n.warpTime.get() - t) / span;

        if (ratio < minRatio)       t = n.warpTime.get() - minRatio * span;
        else if (ratio > maxRatio)  t = n.warpTime.get() - maxRatio * span;
    }

    m.state.setProperty (IDs::warpTime, t, &edit.getUndoManager());
    return t;
}

void WarpTimeManager::resetMarkers()
{
    juce::ValueTree parent (markers->getParent());

    for (int i = parent.getNumChildren(); --i >= 0;)
        parent.removeChild (i, &edit.getUndoManager());

    addDefaultMarkers (getSourceLength());
}

juce::Array<core::TimeRange> WarpTimeManager::getMarkersInRange (core::TimeRange range) const
{
    juce::Array<core::TimeRange> result;
    const auto& list = getMarkers();
    const auto s = range.getStart().inSeconds();
    const auto e = range.getEnd().inSeconds();

    if (list.isEmpty())
    {
        result.add (range);
        return result;
    }

    const auto last = list.getLast()->warpTime.get();
    auto cut = s;

    auto addPieceTo = [&] (double markerTime)
    {
        const auto pieceEnd = std::min ({ markerTime, e, last });

        if (pieceEnd > cut)
        {
            result.add (core::TimeRange (TimePosition::fromSeconds (cut), TimePosition::fromSeconds (pieceEnd)));
            cut = pieceEnd;
        }
    };

    for (auto* m : list)
        addPieceTo (m->warpTime.get());

    addPieceTo (last);
    return result;
}

double WarpTimeManager::warpTime (double t) const
{
    const auto& list = getMarkers();

    if (list.isEmpty())
        return t;

    double prevSource = 0.0, prevWarp = 0.0, nextSource = 0.0, nextWarp = 0.0;

    if (! (t > list.getFirst()->warpTime.get()))
    {
        nextSource = list.getFirst()->sourceTime.get();
        nextWarp = list.getFirst()->warpTime.get();
    }
    else if (t > list.getLast()->warpTime.get())
    {
        prevSource = list.getLast()->sourceTime.get();
        prevWarp = list.getLast()->warpTime.get();
        nextSource = nextWarp = getSourceLength();
    }
    else
    {
        for (int i = 0; i < list.size(); ++i)
        {
            if (! (list[i]->warpTime.get() < t))
            {
                nextSource = list[i]->sourceTime.get();
                nextWarp = list[i]->warpTime.get();

                if (i > 0)
                {
                    prevSource = list[i - 1]->sourceTime.get();
                    prevWarp = list[i - 1]->warpTime.get();
                }

                break;
            }
        }
    }

    if (nextWarp == prevWarp)
        return 0.0;

    return prevSource + (t - prevWarp) * (nextSource - prevSource) / (nextWarp - prevWarp);
}

double WarpTimeManager::getWarpEndMarkerTime() const
{
    return (double) state.getProperty (IDs::warpEndMarkerTime, 0.0);
}

} // namespace quorvalen::engine
