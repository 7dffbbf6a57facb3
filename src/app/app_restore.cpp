// The kill switch while nothing is connected: the service keeps its filters after a disconnect
// and after reconnecting gave up, so the computer stays offline until the user connects again
// or turns the switch off. The screen says so and offers the way back.
#include "app/app.h"
#include "i18n/i18n.h"

namespace veltrin::app {

bool App::trafficBlocked() const {
  if (phase == phaseLoading || !settings->KillSwitch || killSwitchPending_) return false;
  if (serviceDown || helloError || conn != connDisconnected) return false;
  // The service is still trying to reconnect: its filters wait for that tunnel.
  return !(status && status->State == "connecting");
}

void App::restoreInternet() {
  if (restoring) return;
  restoring = true;
  ++prefsGen_;
  errorMsg.clear();
  infoMsg.clear();
  render();
  bg([this](const base::Context& ctx) {
    Error err = svc->SetPrefs(ctx, ipc::Prefs{std::nullopt, false});
    ui([this, err] {
      restoring = false;
      if (err) {
        // The filters may still be in force: the setting stays on, so the offer stays too.
        report(err);
      } else {
        settings->KillSwitch = false;
        killSwitchPending_ = false;
        (void)settings->Store(kFieldKillSwitch);
        infoMsg = i18n::T("restore.done");
        // Whatever the backend could not be asked while blocked is asked again now.
        if (backendDown) refreshAll();
      }
      if (v && v->DialogOpen(Dialog::Settings)) v->RefreshDialog(Dialog::Settings);
      render();
    });
  });
}

}  // namespace veltrin::app
