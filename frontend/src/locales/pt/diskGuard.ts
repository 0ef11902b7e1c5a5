export default {
  title: "Informações do disco"
};
