export default {
  retry: "Tentar novamente",
  stayOnPage: "Ficar nesta página",
  switchAnyway: "Mudar mesmo assim",
  taskGuardDesc: "Mudar de página não interrompe as tarefas em segundo plano, mas a exibição do progresso atual será perdida.",
  taskInProgress: "Tarefa em andamento",
  viewLoadFailed: "Falha ao carregar a visualização"
};
