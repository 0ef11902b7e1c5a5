export default {
  title: "Arquivos semelhantes"
};
