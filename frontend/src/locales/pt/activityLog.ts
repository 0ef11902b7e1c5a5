export default {
  title: "Registro de atividades"
};
