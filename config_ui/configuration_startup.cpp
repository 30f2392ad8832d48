// Opening the configuration movie: the movie resource written to a
// temporary file, loaded into the node's own renderer, shown and filled.
#include "config_ui/module_resource.h"
#include "framework/byte_buffer.h"
#include "config_ui/movie_variables.h"
#include "node/brimvale_node.h"

namespace Brimvale {

namespace {

const char* const kMoviePath = "$TEMP/Brimvale/Config.swf";
const char* const kMovieResourceType = "GUI_INFO";
constexpr std::int32_t kMovieResourceId = 3014;

}  // namespace

bool BrimvaleNode::Configure(IConfigureListener* listener) {
    if (fileSystem_ == nullptr) {
        fileSystem_ = MakeHostObject<IFileSystem>(context_, TolvWorkFlow::kFileSystemType,
                                                  TolvWorkFlow::kFileSystemInterface);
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

    WriteConfigMovie();

    String realPath;
    fileSystem_->ExpandPath(String(kMoviePath), realPath);

    configRenderer_->Reset();
    configRenderer_->LoadMovie(realPath);
    configRenderer_->Play();
    configRenderer_->SetEventListener(static_cast<IFlashEventListener*>(this));
    bool shown = configRenderer_->Show();

    PopulateMovie();
    configureListener_ = listener;
    return shown;
}

void BrimvaleNode::WriteConfigMovie() {
    TolvWorkFlow::ByteBuffer buffer(100, 100);
    LoadModuleResource(kMovieResourceType, kMovieResourceId, buffer);
    fileSystem_->WriteBuffer(String(kMoviePath), buffer);
}  // the buffer's bytes are released here

void BrimvaleNode::PopulateMovie() {
    // Each pair is copied under the guard and sent from the copies: no host
    // call is made while the guard is held, and a read-back arriving on the
    // renderer's thread cannot free an entry that is being sent.
    String instanceName;
    std::int32_t count;
    {
        std::lock_guard<std::mutex> guard(configurationGuard_);
        instanceName = instanceName_;
        count = variableNames_.count;
    }
    configRenderer_->SetVariable(String("InstanceName"), instanceName);

    String text;
    text.Format("%d", count);
    configRenderer_->SetVariable(String("NumEntries"), text);

    String name;
    String value;
    std::int32_t nameFlag;
    std::int32_t valueFlag;
    for (std::int32_t i = 0; i < count; ++i) {
        {
            std::lock_guard<std::mutex> guard(configurationGuard_);
            name = variableNames_.At(i);
            nameFlag = FlagAt(variableInDictionary_, i);
            value = values_.At(i);
            valueFlag = FlagAt(valueInDictionary_, i);
        }
        configRenderer_->SetVariable(IndexedName("CurrentVars", i), name);
        text.Format("%d", nameFlag);
        configRenderer_->SetVariable(IndexedName("CurrentVarsFlags", i), text);
        configRenderer_->SetVariable(IndexedName("CurrentValues", i), value);
        text.Format("%d", valueFlag);
        configRenderer_->SetVariable(IndexedName("CurrentValuesFlags", i), text);
    }
    configRenderer_->CallExternalEntry(String("PopulateVars"));
}

}  // namespace Brimvale
