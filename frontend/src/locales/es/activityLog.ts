export default {
  title: "Registro de actividad"
};
