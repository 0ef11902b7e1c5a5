export default {
  retry: "重试",
  stayOnPage: "留在此页面",
  switchAnyway: "仍然切换",
  taskGuardDesc: "切换页面不会中断后台任务，但当前的进度显示将丢失。",
  taskInProgress: "任务进行中",
  viewLoadFailed: "视图加载失败"
};
