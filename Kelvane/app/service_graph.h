#pragma once

#include <memory>

class AppModel;
class UserDefaults;
class WorkspaceEvents;

// The application's long-lived services, built once per process on the
// application path (a diagnostic mode builds none of them). The model owns
// every service; the graph also keeps what the services refer to without
// owning it, which goes after the model.
struct ServiceGraph
{
    ServiceGraph();
    ServiceGraph(ServiceGraph &&) noexcept;
    ServiceGraph &operator=(ServiceGraph &&) noexcept;
    ~ServiceGraph();

    // The standard settings file, read by the settings store, the game
    // detector and the game catalogue.
    std::unique_ptr<UserDefaults> defaults;
    // The desktop's application events the game detector refreshes on.
    std::unique_ptr<WorkspaceEvents> workspace;
    std::unique_ptr<AppModel> model; // last: goes first
};

// Builds the settings store and every service, hands them to a new model,
// and queues the model's start-up for the next turn of the main thread's
// event loop, so nothing has started when this returns. Main thread, with
// the application object made.
ServiceGraph makeStartedModel();
