export default {
  retry: "Retry",
  stayOnPage: "Stay on this page",
  switchAnyway: "Switch anyway",
  taskGuardDesc: "Switching pages will not interrupt background tasks, but current progress display will be lost.",
  taskInProgress: "Task in Progress",
  viewLoadFailed: "View failed to load"
};
