// Opening the configuration movie: the movie resource written to a
// temporary file, loaded into the node's own renderer, shown and filled.
#include "config_ui/module_resource.h"
#include "framework/byte_buffer.h"
#include "config_ui/movie_variables.h"
#include "node/brimvale_node.h"
#include "resources/config_movie/movie_contract.h"

namespace Brimvale {

namespace {

const char* const kMoviePath = "$TEMP/Brimvale/Config.swf";
const char* const kMovieResourceType = "GUI_INFO";
constexpr std::int32_t kMovieResourceId = 3014;

}  // namespace

bool BrimvaleNode::Configure(IConfigureListener* listener) {
    if (fileSystem_ == nullptr) {
        fileSystem_ =
            MakeHostObject<IFileSystem>(context_, TolvWorkFlow::kFileSystemType, TolvWorkFlow::kFileSystemInterface);
        if (fileSystem_ == nullptr) ReportError("Failed to create filesystem");
    }

    if (configRenderer_ == nullptr) {
        configRenderer_ = MakeHostObject<IFlashRenderer>(context_, TolvWorkFlow::kFlashRendererType,
                                                         TolvWorkFlow::kFlashRendererInterface);
        if (configRenderer_ == nullptr) {
            ReportError("Failed to create flash renderer");
            return false;
        }
    }

    if (fileSystem_ == nullptr) return false;

    // The movie played must be the one just written: a refused write or a
    // folder the file system will not vouch for ends here, before anything
    // at that path is loaded.
    if (!WriteConfigMovie()) return false;

    String realPath;
    if (!fileSystem_->ExpandPath(String(kMoviePath), realPath)) {
        ReportError("Failed to find the configuration movie (%s)", HostError(*fileSystem_).text);
        return false;
    }

    // The renderer may deliver the movie's commands from SetEventListener
    // on, while the movie is still being shown and filled: they belong to
    // this configuration's listener.
    configureListener_.store(listener);
    configRenderer_->Reset();
    configRenderer_->LoadMovie(realPath);
    configRenderer_->Play();
    configRenderer_->SetEventListener(static_cast<IFlashEventListener*>(this));
    bool shown = configRenderer_->Show();

    PopulateMovie();
    return shown;
}

bool BrimvaleNode::WriteConfigMovie() {
    TolvWorkFlow::ByteBuffer buffer(100, 100);
    LoadModuleResource(kMovieResourceType, kMovieResourceId, buffer);
    if (!fileSystem_->WriteBuffer(String(kMoviePath), buffer)) {
        ReportError("Failed to write the configuration movie (%s)", HostError(*fileSystem_).text);
        return false;
    }
    return true;
}  // the buffer's bytes are released here

String BrimvaleNode::HostError(TolvWorkFlow::IWorkFlowObject& object) {
    String reason;
    if (!object.GetLastError(reason) || reason.text == nullptr || reason.length == 0) reason = "no reason given";
    return reason;
}

void BrimvaleNode::PopulateMovie() {
    // One whole configuration, even when a read-back on the renderer's
    // thread replaces it meanwhile.
    const ConfigurationRef configuration = CurrentConfiguration();
    const NodeConfiguration& c = *configuration;
    configRenderer_->SetVariable(String(BrimvaleMovie::kInstanceName), c.instanceName);

    const std::int32_t count = c.variableNames.count;
    String text;
    text.Format("%d", count);
    configRenderer_->SetVariable(String(BrimvaleMovie::kNumEntries), text);

    for (std::int32_t i = 0; i < count; ++i) {
        configRenderer_->SetVariable(IndexedName(BrimvaleMovie::kCurrentVars, i), c.variableNames.At(i));
        text.Format("%d", FlagAt(c.variableInDictionary, i));
        configRenderer_->SetVariable(IndexedName(BrimvaleMovie::kCurrentVarsFlags, i), text);
        configRenderer_->SetVariable(IndexedName(BrimvaleMovie::kCurrentValues, i), c.values.At(i));
        text.Format("%d", FlagAt(c.valueInDictionary, i));
        configRenderer_->SetVariable(IndexedName(BrimvaleMovie::kCurrentValuesFlags, i), text);
    }
    configRenderer_->CallExternalEntry(String(BrimvaleMovie::kPopulateVars));
}

}  // namespace Brimvale
