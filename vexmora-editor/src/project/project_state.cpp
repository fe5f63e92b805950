/*
 * Sets up a project's state with default settings and gives the texture and model tables their
 * shares of the one budget; the destructor is defined where the settings type is complete.
 */
#include "project/project_state.hpp"

#include "vexmora_scene/project_config.hpp"

namespace vexmora_editor::project {

ProjectState::ProjectState(std::filesystem::path dir)
    : dir(std::move(dir)), config_(std::make_unique<vexmora_scene::ProjectConfigDoc>()) {
  textures.pictures = budget.share(vexmora_core::BudgetShare::Pictures);
  models.geometry = budget.share(vexmora_core::BudgetShare::Geometry);
}

ProjectState::~ProjectState() = default;

bool ProjectState::tick_overload_catches_up() const {
  return config_->tick_overload == vexmora_scene::TickOverloadDoc::CatchUp;
}

}  // namespace vexmora_editor::project
