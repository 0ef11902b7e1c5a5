export default {
  retry: "Réessayer",
  stayOnPage: "Rester sur cette page",
  switchAnyway: "Changer quand même",
  taskGuardDesc: "Changer de page n'interrompt pas les tâches en arrière-plan, mais l'affichage de la progression en cours sera perdu.",
  taskInProgress: "Tâche en cours",
  viewLoadFailed: "La vue n'a pas pu être chargée"
};
