#include "engine/plugins/ARA/ARAHost.h"

#include "engine/plugins/ARA/ARADocument.h"

namespace quorvalen::engine
{

namespace
{
    /** Without an ARA SDK no plug-in can be hosted through it. */
    struct UnavailableARAHost : public ARAHost
    {
        juce::Array<juce::PluginDescription> findMelodynePlugins() override             { return {}; }
        std::unique_ptr<ARAClipPlayer> createPlayer (Edit&, AudioClipBase&) override    { return {}; }
    };

    ARAHost* installedHost = nullptr;
}

std::unique_ptr<ARADocumentController> ARAHost::createDocumentController (Edit&, const juce::String&)
{
    return {};
}

ARAHost& ARAHost::get()
{
    static UnavailableARAHost unavailable;
    return installedHost != nullptr ? *installedHost : unavailable;
}

ScopedARAHost::ScopedARAHost (ARAHost& host)
    : previous (installedHost)
{
    installedHost = &host;
}

ScopedARAHost::~ScopedARAHost()
{
    installedHost = previous;
}

} // namespace quorvalen::engine
