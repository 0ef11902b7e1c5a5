export default {
  retry: "再試行",
  stayOnPage: "このページに留まる",
  switchAnyway: "それでも切り替える",
  taskGuardDesc: "ページを切り替えてもバックグラウンドのタスクは中断されませんが、現在の進行状況の表示は失われます。",
  taskInProgress: "タスク実行中",
  viewLoadFailed: "ビューを読み込めませんでした"
};
