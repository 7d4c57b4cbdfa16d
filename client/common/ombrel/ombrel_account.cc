// The account, the app list, an item's category metadata and the account settings: kept in the
// local store, refreshed from the cloud store when stale or on request, and periodically for the
// settings.

#include <string>
#include <utility>

#include "client/base/execution_context_util.h"
#include "client/base/logging.h"
#include "client/common/ombrel/ombrel_impl.h"

namespace ombrel {
namespace {

constexpr char kAccountFile[] = "ombrel";
constexpr absl::Duration kAccountSettingsRefreshPeriod = absl::Seconds(14400);

template <typename Response>
Response StatusOnly(plenko::ds::Status status) {
  Response response;
  response.set_status(status);
  return response;
}

}  // namespace

void OmbrelImpl::GetAccount(
    const plenko::ds::UserAccountRequest& request,
    std::function<void(const plenko::ds::UserAccountResponse&)> callback) {
  using plenko::ds::UserAccountResponse;
  if (!AssertInitializeComplete()) {
    callback(StatusOnly<UserAccountResponse>(plenko::ds::PRECONDITION_FAILED));
    return;
  }
  if (request.skip_localstore()) {
    UpdateAccount(request, std::move(callback));
    return;
  }
  local_store_->GetAccount(WeakCallback(std::function<void(
      OmbrelImpl*, plenko::ds::Status, const plenko::ds::Account&)>(
      [request, callback = std::move(callback)](OmbrelImpl* self, plenko::ds::Status status,
                                                const plenko::ds::Account& account) {
        UserAccountResponse local = StatusOnly<UserAccountResponse>(status);
        if (status != plenko::ds::SUCCESS) {
          if (!request.cached_only()) {
            self->UpdateAccount(request, callback);
            return;
          }
          callback(local);
          self->UpdateAccountSoon();
          return;
        }
        *local.mutable_account() = account;
        const int64_t age_sec = self->clock_->NowUnixMillis() / 1000 - account.last_updated_sec();
        if (age_sec < self->options_.account_update_sec() || request.cached_only()) {
          callback(local);
          return;
        }
        self->UpdateAccount(request, self->WeakCallback(std::function<void(
            OmbrelImpl*, const UserAccountResponse&)>(
            [local, callback](OmbrelImpl* self, const UserAccountResponse& cloud) {
              if (cloud.status() == plenko::ds::SUCCESS) {
                callback(cloud);
                return;
              }
              OMBREL_LOG(ERROR) << "Could not get Account from Plenko with Status Status::"
                                << plenko::ds::Status_Name(cloud.status())
                                << ".  Using local response.";
              callback(local);
              self->UpdateAccountSoon();
            })));
      })));
}

void OmbrelImpl::UpdateAccount(
    const plenko::ds::UserAccountRequest& request,
    std::function<void(const plenko::ds::UserAccountResponse&)> callback) {
  using plenko::ds::UserAccountResponse;
  cloud_store_->GetAccount(request, WeakCallback(std::function<void(
      OmbrelImpl*, const UserAccountResponse&)>(
      [callback = std::move(callback)](OmbrelImpl* self, const UserAccountResponse& cloud) {
        if (cloud.status() != plenko::ds::SUCCESS) {
          callback(cloud);
          return;
        }
        plenko::ds::Account stored = cloud.account();
        stored.set_last_updated_sec(self->clock_->NowUnixMillis() / 1000);
        self->local_store_->SetAccount(stored, [cloud, callback](plenko::ds::Status status) {
          UserAccountResponse answer = cloud;
          answer.set_status(status);
          callback(answer);
        });
      })));
}

void OmbrelImpl::UpdateAccountSoon() {
  if (options_.account_update_delay_msec() < 0) return;
  account_update_timer_.ScheduleOnce(
      absl::Milliseconds(options_.account_update_delay_msec()),
      OMBREL_LOCATION_IN("UpdateAccountSoon", kAccountFile),
      WeakCallback(std::function<void(OmbrelImpl*)>([](OmbrelImpl* self) {
        self->UpdateAccount(plenko::ds::UserAccountRequest(),
                            [](const plenko::ds::UserAccountResponse&) {});
      })));
}

void OmbrelImpl::GetAppList(
    const plenko::ds::AppSettingsRequest& /*request*/,
    std::function<void(const plenko::ds::AppSettingsResponse&)> callback) {
  using plenko::ds::AppSettingsResponse;
  if (!AssertInitializeComplete()) {
    callback(StatusOnly<AppSettingsResponse>(plenko::ds::PRECONDITION_FAILED));
    return;
  }
  local_store_->GetAppList(WeakCallback(std::function<void(OmbrelImpl*, const AppSettingsResponse&)>(
      [callback = std::move(callback)](OmbrelImpl* self, const AppSettingsResponse& local) {
        if (local.status() == plenko::ds::SUCCESS) {
          callback(local);
          return;
        }
        self->UpdateAppList(callback);
      })));
}

void OmbrelImpl::UpdateAppList(
    std::function<void(const plenko::ds::AppSettingsResponse&)> callback) {
  using plenko::ds::AppSettingsResponse;
  cloud_store_->GetAppList(WeakCallback(std::function<void(OmbrelImpl*, const AppSettingsResponse&)>(
      [callback = std::move(callback)](OmbrelImpl* self, const AppSettingsResponse& cloud) {
        if (cloud.status() != plenko::ds::SUCCESS) {
          callback(cloud);
          return;
        }
        // The fetched list is good whether or not it could be kept.
        self->local_store_->SetAppList(cloud,
                                       [cloud, callback](plenko::ds::Status) { callback(cloud); });
      })));
}

void OmbrelImpl::UpdateAppListSoon() {
  if (!options_.update_app_list()) return;
  app_list_update_timer_.ScheduleOnce(
      absl::Milliseconds(options_.app_list_update_delay_msec()),
      OMBREL_LOCATION_IN("UpdateAppListSoon", kAccountFile),
      WeakCallback(std::function<void(OmbrelImpl*)>([](OmbrelImpl* self) {
        self->UpdateAppList([](const plenko::ds::AppSettingsResponse&) {});
      })));
}

void OmbrelImpl::GetCategoryMetadata(
    const plenko::ds::CategoryMetadataRequest& request,
    std::function<void(const plenko::ds::CategoryMetadataResponse&)> callback) {
  if (!AssertInitializeComplete()) {
    callback(StatusOnly<plenko::ds::CategoryMetadataResponse>(plenko::ds::PRECONDITION_FAILED));
    return;
  }
  if (!request.has_item_id()) {
    CallCloudStoreWithItemId(request, std::move(callback), &CloudDataSource::GetCategoryMetadata);
    return;
  }
  if (request.has_item_stable_id()) {
    OMBREL_LOG(ERROR) << "Clients should not specify both item ids and stable ids.";
  }
  cloud_store_->GetCategoryMetadata(request, std::move(callback));
}

void OmbrelImpl::GetItemIdByStableId(
    int64_t stable_id, std::function<void(plenko::ds::Status, std::string)> callback) {
  if (!AssertInitializeComplete()) {
    callback(plenko::ds::PRECONDITION_FAILED, "");
    return;
  }
  local_store_->GetItemId(stable_id, std::move(callback));
}

void OmbrelImpl::GetAccountSettings(
    const plenko::ds::ListUserPrefsRequest& request,
    std::function<void(const plenko::ds::ListUserPrefsResponse&)> callback) {
  account_settings_callbacks_.push_back(std::move(callback));
  // A fetch under way answers every caller that joins it.
  if (account_settings_callbacks_.size() > 1) return;
  std::weak_ptr<OmbrelImpl> weak = weak_from_this();
  execution_context_pool_.Run(
      OMBREL_LOCATION_IN("GetAccountSettings", kAccountFile),
      [this, weak, request](ExecutionContext* context) {
        MaybeStartAccountSettingUpdateTimer();
        auto response = std::make_shared<plenko::ds::ListUserPrefsResponse>();
        FetchAccountSettings(context, request, response.get());
        context->CallAfterLeaving([weak, response] {
          std::shared_ptr<OmbrelImpl> self = weak.lock();
          if (self == nullptr) return;
          auto waiting = std::move(self->account_settings_callbacks_);
          self->account_settings_callbacks_.clear();
          for (const auto& waiter : waiting) waiter(*response);
        });
      });
}

void OmbrelImpl::FetchAccountSettings(ExecutionContext* context,
                                      const plenko::ds::ListUserPrefsRequest& request,
                                      plenko::ds::ListUserPrefsResponse* response) {
  auto read_local = [&] {
    return CallSync(&LocalDataSource::GetAccountSettings, local_store_.get(), context,
                    response->mutable_user_preferences());
  };
  auto fetch_and_store = [&] {
    plenko::ds::Status status = CallSync(&CloudDataSource::GetAccountSettings, cloud_store_.get(),
                                         context, response, request);
    if (status != plenko::ds::SUCCESS) return status;
    status = CallSync0(&LocalDataSource::SetAccountSettings, local_store_.get(), context,
                       response->user_preferences());
    if (status == plenko::ds::SUCCESS) account_settings_stored_ = true;
    return status;
  };
  plenko::ds::Status status;
  if (request.skip_localstore()) {
    status = fetch_and_store();
  } else if (account_settings_stored_) {
    status = read_local();
    if (status != plenko::ds::SUCCESS && status != plenko::ds::INTERRUPTED) {
      status = fetch_and_store();
    }
  } else {
    status = fetch_and_store();
    if (status != plenko::ds::SUCCESS && status != plenko::ds::INTERRUPTED) status = read_local();
  }
  response->set_status(status);
}

void OmbrelImpl::MaybeStartAccountSettingUpdateTimer() {
  if (!options_.enable_periodic_account_settings_fetch() || account_settings_timer_started_) {
    return;
  }
  account_settings_timer_started_ = true;
  account_settings_timer_.Start(
      kAccountSettingsRefreshPeriod,
      OMBREL_LOCATION_IN("MaybeStartAccountSettingUpdateTimer", kAccountFile),
      WeakCallback(std::function<void(OmbrelImpl*)>([](OmbrelImpl* self) {
        self->execution_context_pool_.Run(
            OMBREL_LOCATION_IN("operator()", kAccountFile),
            [self](ExecutionContext* context) { self->RefreshAccountSettings(context); });
      })));
}

void OmbrelImpl::RefreshAccountSettings(ExecutionContext* context) {
  plenko::ds::ListUserPrefsResponse response;
  plenko::ds::Status status = CallSync(&CloudDataSource::GetAccountSettings, cloud_store_.get(),
                                       context, &response, plenko::ds::ListUserPrefsRequest());
  if (status == plenko::ds::SUCCESS) {
    status = CallSync0(&LocalDataSource::SetAccountSettings, local_store_.get(), context,
                       response.user_preferences());
    if (status == plenko::ds::SUCCESS) account_settings_stored_ = true;
  }
  OMBREL_LOG(FINE) << "Periodically refreshed cached AccountSettings: Status::"
                   << plenko::ds::Status_Name(status);
}

}  // namespace ombrel
