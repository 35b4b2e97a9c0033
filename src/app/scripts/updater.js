// Page binding of the updater facility: window.__PARVELL__.updater.
(function () {
  "use strict";
  var bridge = window.__PARVELL__;
  if (!bridge) return;
  var core = bridge.core;

  function channelFor(onEvent) {
    return new core.Channel(typeof onEvent === "function" ? onEvent : function () {});
  }

  // An update the service offers; its downloaded bytes stay native until it is installed.
  function Update(answer) {
    core.Resource.call(this, answer.rid);
    this.currentVersion = answer.currentVersion;
    this.version = answer.version;
    this.date = answer.date;
    this.body = answer.body;
    this.rawJson = answer.rawJson;
    this.downloadedBytes = null;
  }
  Update.prototype = Object.create(core.Resource.prototype);
  Update.prototype.constructor = Update;

  Update.prototype.download = function (onEvent, options) {
    var self = this;
    var channel = channelFor(onEvent);
    var args = Object.assign({}, options || {}, { rid: this.rid, onEvent: channel });
    return core.invoke("plugin:updater|download", args).then(function (bytesRid) {
      channel.close();
      if (self.downloadedBytes) self.downloadedBytes.close();
      self.downloadedBytes = new core.Resource(bytesRid);
    }, function (error) {
      channel.close();
      throw error;
    });
  };

  Update.prototype.install = function () {
    if (!this.downloadedBytes) return Promise.reject("Update.install called before Update.download");
    var bytes = this.downloadedBytes;
    this.downloadedBytes = null;
    return core.invoke("plugin:updater|install", { updateRid: this.rid, bytesRid: bytes.rid })
      .then(function () { bytes.close(); });
  };

  Update.prototype.downloadAndInstall = function (onEvent, options) {
    var channel = channelFor(onEvent);
    var args = Object.assign({}, options || {}, { rid: this.rid, onEvent: channel });
    return core.invoke("plugin:updater|download_and_install", args).then(function () {
      channel.close();
    }, function (error) {
      channel.close();
      throw error;
    });
  };

  Update.prototype.close = function () {
    if (this.downloadedBytes) this.downloadedBytes.close();
    this.downloadedBytes = null;
    return core.Resource.prototype.close.call(this);
  };

  bridge.updater = Object.freeze({
    // Resolves with an Update, or null when the running version is the newest.
    check: function (options) {
      return core.invoke("plugin:updater|check", Object.assign({}, options || {})).then(function (answer) {
        return answer === null ? null : new Update(answer);
      });
    }
  });
})();
