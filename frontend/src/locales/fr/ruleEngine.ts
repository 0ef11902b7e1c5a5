export default {
  title: "Moteur de règles"
};
