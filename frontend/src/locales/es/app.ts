export default {
  retry: "Reintentar",
  stayOnPage: "Quedarse en esta página",
  switchAnyway: "Cambiar de todos modos",
  taskGuardDesc: "Cambiar de página no interrumpe las tareas en segundo plano, pero se perderá la visualización del progreso actual.",
  taskInProgress: "Tarea en curso",
  viewLoadFailed: "No se pudo cargar la vista"
};
